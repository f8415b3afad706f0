/*
 * Checks the property quantisers against values worked by hand, and the whole codec on small
 * triangle patches. The quantiser tests call the scale, box and grid functions directly. The codec
 * tests pass patches through Init and Compress, decode the block set with a second codec and look
 * at the models it returns, or at the code it gives when a block was damaged or misplaced. Decoded
 * models are released one by one before ReleaseModels, and a block set is released only after its
 * last decode.
 */
#include "tccodec.h"
#include "tccolour.h"
#include "tcposition.h"
#include "tctexcoord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Up to 10 bits the position scale is 2^bits - 1; beyond that 1023 is doubled for each bit, so 11
// bits give 2046 and not 2047. Texture coordinates do the same from 8 bits and 255.
TEST(TCQuantisers, GridScalesAndEnds)
{
    EXPECT_EQ(TCPositionScale(10), 1023u);
    EXPECT_EQ(TCPositionScale(11), 2046u);
    EXPECT_EQ(TCPositionScale(12), 4092u);
    EXPECT_EQ(TCPositionScale(9), 511u);
    EXPECT_EQ(TCTexCoordScale(8), 255u);
    EXPECT_EQ(TCTexCoordScale(9), 510u);
    EXPECT_EQ(TCTexCoordScale(10), 1020u);
    EXPECT_EQ(TCTexCoordScale(7), 127u);

    TCPositionCube cube;
    cube.Min[0] = cube.Min[1] = cube.Min[2] = 0.0f;
    cube.Side = 2.0f;
    std::vector<int32_t> grid;
    ASSERT_TRUE(TCQuantisePositions({0.0f, 1.0f, 2.0f}, 11, cube, grid));
    // On a cube of side 2 the middle value gives 1.0 / 2.0 * 2046 = 1023.
    EXPECT_EQ(grid, std::vector<int32_t>({0, 1023, 2046}));
    EXPECT_FALSE(TCQuantisePositions({0.0f, NAN, 1.0f}, 10, cube, grid));
}

TEST(TCQuantisers, ColourChannels)
{
    const uint32_t bits[3] = {8, 8, 8};
    std::vector<int32_t> grid;
    // Two colours of three channels each, so grid[3] and grid[4] belong to the second one.
    ASSERT_TRUE(TCQuantiseColours({0.9999f, -0.5959f, 0.0f, 1.0f, 0.0f, 0.0f}, bits, grid));
    EXPECT_EQ(grid[0], 255); // Y = 0.9999
    EXPECT_EQ(grid[1], 0);   // I = -0.5959
    EXPECT_EQ(grid[3], 255); // Y = 1.0: 255.03 rounds down
    EXPECT_EQ(grid[4], 128); // I = 0: 127.5 rounds up
}

TEST(TCQuantisers, BoxesStartFromTheirLimits)
{
    // Coordinates all above 32767 keep the minimum at 32767.
    TCTexCoordSquare square = TCTexCoordBox({40000.0f, 1.0f, 40010.0f, 3.0f});
    EXPECT_EQ(square.Min[0], 32767.0f);
    EXPECT_EQ(square.Min[1], 1.0f);
    // The side is the larger extent: 7243 across against 2 in the other direction.
    EXPECT_EQ(square.Side, 40010.0f - 32767.0f);
    // A square of side 0 gets side 1.
    EXPECT_EQ(TCTexCoordBox({0.5f, 0.5f, 0.5f, 0.5f}).Side, 1.0f);
}

struct Owned
{
    std::unique_ptr<TCIndexedFaceSet> Set = std::make_unique<TCIndexedFaceSet>();
};

// Builds (n + 1) * (n + 1) vertices and 2 * n * n triangles. The first vertex has the lowest x,
// equal to offset, which SeveralModelsRoundTrip relies on.
Owned Patch(float offset, int n, bool colours)
{
    Owned o;
    TCIndexedFaceSet &f = *o.Set;
    f.coord = new TCCoordinateNode();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            f.coord->values.insert(f.coord->values.end(), {offset + float(x), float(y), float((x * y) % 3)});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // With n = 4, cell (1, 0) has a = 1 and gives the triangles 1, 2, 7 and 1, 7, 6.
            const int a = y * (n + 1) + x;
            f.coordIndex.insert(f.coordIndex.end(), {a, a + 1, a + n + 2, -1, a, a + n + 2, a + n + 1, -1});
        }
    if (colours) {
        f.color = new TCColorNode();
        for (uint32_t i = 0; i < f.coord->GetCount(); ++i)
            f.color->values.insert(f.color->values.end(), {0.2f, float(i % 5) / 5, 0.7f});
    }
    return o;
}

// Several models share one position cube; a model without colours among
// models with colours decodes without them; the maps follow the last model.
TEST(TCCodecModels, SeveralModelsRoundTrip)
{
    Owned a = Patch(0.0f, 4, true), b = Patch(100.0f, 3, false), c = Patch(-50.0f, 5, true);
    TCIndexedFaceSet *models[] = {a.Set.get(), b.Set.get(), c.Set.get()};
    TCCodec encoder;
    encoder.Init(3, models);
    TCBlockSet blocks;
    TCReorderMaps maps;
    ASSERT_EQ(encoder.Compress(blocks, &maps), TC_OK);
    // The last model has 5 by 5 cells of two triangles, so 50 entries; the first model would give
    // 32.
    EXPECT_EQ(maps.Map(1).size(), 2u * 5 * 5);
    TCCodec decoder;
    ASSERT_EQ(decoder.Decompress(blocks), TC_OK);
    blocks.Release();
    uint32_t count = 0;
    TCIndexedFaceSet **decoded = nullptr;
    decoder.GetModels(count, decoded);
    ASSERT_EQ(count, 3u);
    // One cube of side 150 at 10 bits.
    const double tolerance = 0.5 * 155.0 / 1023 + 1e-4;
    for (uint32_t m = 0; m < 3; ++m) {
        // Counts and the lowest x do not depend on the order of the vertices, so these checks hold
        // even if the coder reorders them.
        EXPECT_EQ(decoded[m]->coord->GetCount(), models[m]->coord->GetCount());
        EXPECT_EQ(decoded[m]->coordIndex.size(), models[m]->coordIndex.size());
        EXPECT_EQ(decoded[m]->color != nullptr, models[m]->color != nullptr);
        float lowest = 1e9f;
        for (uint32_t i = 0; i < decoded[m]->coord->GetCount(); ++i)
            lowest = std::min(lowest, decoded[m]->coord->values[3 * i]);
        // Together the models span x from -50 to 103. Half a step of 153 / 1023 is about 0.075,
        // just within the tolerance.
        EXPECT_NEAR(lowest, models[m]->coord->values[0], tolerance);
        decoded[m]->Release();
    }
    decoder.ReleaseModels();
}

TEST(TCCodecModels, TwoThreadsCodeAtOnce)
{
    // Each thread has its own models, blocks and codecs, and the two use different sizes and
    // offsets, so state shared inside the coder could show as a failure.
    const auto work = [](float offset, int n, bool &ok) {
        ok = true;
        for (int round = 0; round < 5 && ok; ++round) {
            Owned o = Patch(offset, n, true);
            TCIndexedFaceSet *models[] = {o.Set.get()};
            TCCodec codec;
            codec.Init(1, models);
            TCBlockSet blocks;
            ok = codec.Compress(blocks, nullptr) == TC_OK;
            TCCodec decoder;
            ok = ok && decoder.Decompress(blocks) == TC_OK;
            blocks.Release();
            // Starts at 0 because the decoder is asked for its models even when an earlier step
            // failed; the count is also tested before decoded[0] is read.
            uint32_t count = 0;
            TCIndexedFaceSet **decoded = nullptr;
            decoder.GetModels(count, decoded);
            ok = ok && count == 1 && decoded[0]->coord->GetCount() == o.Set->coord->GetCount();
            for (uint32_t i = 0; i < count; ++i)
                decoded[i]->Release();
            decoder.ReleaseModels();
        }
    };
    bool first = false, second = false;
    // std::thread copies its arguments, so std::ref is needed for the result to reach these flags,
    // which are read only after both joins.
    std::thread a(work, 0.0f, 12, std::ref(first));
    std::thread b(work, 5.0f, 17, std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

// Truncated blocks, flipped bytes and blocks in the wrong slot give codes,
// never a crash or a hang.
TEST(TCCodecModels, DamagedBlocksGiveErrors)
{
    Owned o = Patch(0.0f, 6, true);
    TCIndexedFaceSet &f = *o.Set;
    f.texCoord = new TCTextureCoordinateNode();
    f.normal = new TCNormalNode();
    for (uint32_t i = 0; i < f.coord->GetCount(); ++i) {
        f.texCoord->values.insert(f.texCoord->values.end(), {float(i % 3) / 3, float(i % 7) / 7});
        f.normal->values.insert(f.normal->values.end(), {0.0f, 0.6f, 0.8f});
    }
    for (size_t i = 0; i < f.coordIndex.size(); ++i)
        f.normalIndex.push_back(f.coordIndex[i] < 0 ? -1 : int32_t(i % 3));
    // Leaves three normals of the 49, matching the indices 0 to 2 above. The blocks thus cover
    // indexed normals as well as per-vertex colours and texture coordinates.
    f.normal->values.resize(9);
    TCIndexedFaceSet *models[] = {&f};
    TCCodec encoder;
    encoder.Init(1, models);
    TCBlockSet blocks;
    ASSERT_EQ(encoder.Compress(blocks, nullptr), TC_OK);

    // The fixed seed makes each run draw the same damage.
    std::mt19937 random(9);
    int failures = 0, runs = 0;
    for (uint32_t slot = 0; slot < 9; ++slot) {
        TCBlock *block = nullptr;
        blocks.GetBlock(slot, block);
        if (block == nullptr)
            continue;
        uint32_t length = 0;
        uint8_t *bytes = nullptr;
        block->GetData(length, bytes);
        const std::vector<uint8_t> original(bytes, bytes + length);
        for (int round = 0; round < 120; ++round) {
            std::vector<uint8_t> damaged = original;
            // Every third round cuts the block short, keeping the header and losing at least one
            // byte. The others flip one to four bits past the header: round 4 draws one, round 7
            // four. Both need a block longer than its header, since the remainder is taken by the
            // difference.
            if (round % 3 == 0)
                damaged.resize(TC_BLOCK_HEADER_SIZE + random() % (length - TC_BLOCK_HEADER_SIZE));
            else
                for (int k = 0; k < 1 + round % 4; ++k)
                    damaged[TC_BLOCK_HEADER_SIZE + random() % (length - TC_BLOCK_HEADER_SIZE)] ^=
                        uint8_t(1u << (random() % 8));
            TCBlock replacement;
            ASSERT_EQ(replacement.SetData(uint32_t(damaged.size()), damaged.data()), TC_OK);
            blocks.SetBlock(slot, &replacement);
            TCCodec decoder;
            const uint32_t code = decoder.Decompress(blocks);
            ++runs;
            failures += code != TC_OK;
            uint32_t count = 0;
            TCIndexedFaceSet **decoded = nullptr;
            decoder.GetModels(count, decoded);
            for (uint32_t i = 0; i < count; ++i)
                decoded[i]->Release();
            decoder.ReleaseModels();
            // The sound block goes back before the replacement goes out of scope, so each run has
            // damage in one slot only.
            blocks.SetBlock(slot, block);
        }
    }
    // Not every run has to fail, since a flipped bit may leave a stream that still decodes. With
    // 120 rounds for each block present, more than 30 per block must fail on average.
    EXPECT_GT(failures, runs / 4);

    // A block in another block's slot is refused.
    TCBlock *positions = nullptr, *connectivity = nullptr;
    blocks.GetBlock(0, positions);
    blocks.GetBlock(1, connectivity);
    blocks.SetBlock(0, connectivity);
    blocks.SetBlock(1, positions);
    TCCodec decoder;
    EXPECT_EQ(decoder.Decompress(blocks), TC_ERR);
    // Both blocks return to their own slots before the set is released.
    blocks.SetBlock(0, positions);
    blocks.SetBlock(1, connectivity);
    blocks.Release();
}

} // namespace

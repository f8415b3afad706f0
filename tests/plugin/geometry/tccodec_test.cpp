/*
 * Sends small face sets through the encoder and decoder and compares the results with the source.
 * Surface builds the input, RoundTrip compresses and decompresses it into a Decoded, and
 * CheckModel and CheckProperty pair every decoded corner with its source corner through the
 * encoder's reorder maps, because the coder may renumber vertices and reorder faces. CheckModel
 * has to pass before the properties are looked at, since it establishes that a decoded model
 * exists and that its corners line up. The remaining tests call the mesh conversion, block,
 * parameter, normal and progress code directly and compare with values worked out by hand.
 */
#include "tccodec.h"
#include "tcmodel.h"
#include "tcnormal.h"
#include "tcprediction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// A face set the test owns; deleted (with its nodes) at the end.
struct FaceSet
{
    // Nodes are attached as raw pointers from new, so a test never deletes them itself. The
    // unique_ptr deletes the set whatever its reference count says, which lets the release test
    // read a set whose count has already reached 0.
    std::unique_ptr<TCIndexedFaceSet> Set = std::make_unique<TCIndexedFaceSet>();
    TCIndexedFaceSet *operator->() { return Set.get(); }
};

// A bumpy grid of n x n quads (optionally split into triangles) with a hole.
FaceSet Surface(int n, bool quads, bool hole)
{
    // Vertices are stored row by row with x running fastest, so vertex (x, y) has index y * (n +
    // 1) + x. The face loop below depends on that order.
    FaceSet f;
    f->coord = new TCCoordinateNode();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            f->coord->values.push_back(float(x) * 0.37f);
            f->coord->values.push_back(float(y) * 0.41f);
            // The bump keeps the surface from being flat, so all three coordinates carry varying
            // values through the quantiser.
            f->coord->values.push_back(std::sin(float(x) * 0.5f) * std::cos(float(y) * 0.3f));
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The vertices stay even though the quad goes. From n = 3 upwards the skipped quad is
            // an inner one and its corners are still used by neighbours. With n = 2 it is the quad
            // at (1, 1), and vertex 8 is then left without any face.
            if (hole && x == n / 2 && y == n / 2)
                continue;
            // The corners run around the quad. For n = 3 and the quad at (1, 1) a row holds 4
            // vertices, so a = 5, b = 6, c = 10 and d = 9. The triangle split cuts along a to c
            // and keeps the same direction in both halves.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            if (quads) {
                f->coordIndex.insert(f->coordIndex.end(), {a, b, c, d, -1});
            } else {
                f->coordIndex.insert(f->coordIndex.end(), {a, b, c, -1, a, c, d, -1});
            }
        }
    return f;
}

// Outcome of one round trip. The decoding codec is kept next to the model it produced, while Maps
// comes from the encoder. Model stays null unless Code is TC_OK, so check Code before using it.
struct Decoded
{
    TCCodec Codec;
    TCIndexedFaceSet *Model = nullptr;
    TCReorderMaps Maps;
    uint32_t Code = 0;
    // Runs even when an ASSERT leaves the test early, so a failing test still gives its models
    // back. Model is null after a refused input, hence the check.
    ~Decoded()
    {
        if (Model != nullptr)
            Model->Release();
        Codec.ReleaseModels();
    }
};

// A refusal by the encoder or decoder is not a test failure here: it is left in out.Code, so that
// tests expecting an error can use the same path. The ASSERTs return from this helper only, and
// the caller carries on after them.
void RoundTrip(TCIndexedFaceSet *model, Decoded &out, const std::map<uint32_t, uint32_t> &parameters = {})
{
    TCCodec encoder;
    TCIndexedFaceSet *models[] = {model};
    ASSERT_EQ(encoder.Init(1, models), TC_OK);
    // Parameters have to follow Init, because Init puts them back to their defaults.
    for (const auto &[index, value] : parameters)
        encoder.SetParam(index, value);
    TCBlockSet blocks;
    out.Code = encoder.Compress(blocks, &out.Maps);
    if (out.Code != TC_OK)
        return;
    out.Code = out.Codec.Decompress(blocks);
    // The blocks go before the model is read, so the comparison afterwards also requires that the
    // decoded model does not depend on their bytes.
    blocks.Release();
    if (out.Code != TC_OK)
        return;
    uint32_t count = 0;
    TCIndexedFaceSet **decoded = nullptr;
    out.Codec.GetModels(count, decoded);
    ASSERT_EQ(count, 1u);
    out.Model = decoded[0];
}

// Half a grid step of 10-bit positions over the model's cube.
double PositionTolerance(const TCIndexedFaceSet &f)
{
    // The longest side of the bounding box sets the step for all three axes. Surface(8, ...) spans
    // 2.96 in x, 3.28 in y and less than 2 in z, so the tolerance is 0.5 * 3.28 / 1023, about
    // 0.0016. The added 1e-6 absorbs float rounding.
    double side = 0;
    for (int k = 0; k < 3; ++k) {
        float lo = 1e30f, hi = -1e30f;
        for (size_t i = k; i < f.coord->values.size(); i += 3) {
            lo = std::min(lo, f.coord->values[i]);
            hi = std::max(hi, f.coord->values[i]);
        }
        side = std::max(side, double(hi - lo));
    }
    return 0.5 * side / 1023 + 1e-6;
}

// Source vertex of every decoded vertex (the first of each id in map 0).
std::vector<int32_t> OutputToSource(const TCReorderMaps &maps)
{
    // Decoded vertices are numbered in order of first appearance, so an id's place in the result
    // is its decoded index. A map 0 of {4, 2, 4, 7} gives {4, 2, 7}: decoded vertex 2 is source
    // vertex 7.
    std::vector<int32_t> result;
    std::map<int32_t, int> seen;
    // The map entry starts at 0 on first access, so only the first occurrence of an id passes the
    // test.
    for (int32_t id : maps.Map(0))
        if (seen[id]++ == 0)
            result.push_back(id);
    return result;
}

// Checks faces through the maps and each property value within `tolerance`,
// for per-vertex and per-corner bindings alike.
void CheckModel(TCIndexedFaceSet &source, Decoded &d, double positionTolerance)
{
    // Has to come first, because d.Model is null after a failure and is dereferenced on the next
    // line.
    ASSERT_EQ(d.Code, TC_OK);
    TCIndexedFaceSet &out = *d.Model;
    // Entry i is the position in the source coordIndex of decoded corner i, and it is negative
    // where a face ends.
    const std::vector<int32_t> &corners = d.Maps.Map(2);
    ASSERT_EQ(out.coordIndex.size(), corners.size());
    const std::vector<int32_t> outputToSource = OutputToSource(d.Maps);
    ASSERT_EQ(out.coord->GetCount(), outputToSource.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        // Face ends must fall at the same places, which proves that each face kept its number of
        // corners.
        ASSERT_EQ(out.coordIndex[i] < 0, corners[i] < 0);
        if (corners[i] < 0)
            continue;
        // The vertex identity is compared exactly before the coordinates are. A tolerance check
        // alone could accept a wrong vertex that happens to lie close to the right one.
        ASSERT_EQ(outputToSource[out.coordIndex[i]], source.coordIndex[corners[i]]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out.coord->values[3 * out.coordIndex[i] + k],
                        source.coord->values[3 * source.coordIndex[corners[i]] + k], positionTolerance);
    }
}

// Value of a property at decoded corner i and at its source corner.
void CheckProperty(const TCDataNode *in, const std::vector<int32_t> &inIndex,
                   const std::vector<int32_t> &inCoord, const TCDataNode *out,
                   const std::vector<int32_t> &outIndex, const std::vector<int32_t> &outCoord,
                   const std::vector<int32_t> &corners, double tolerance, const char *name)
{
    // Stops here when the decoder produced no such node, before its values are read.
    ASSERT_NE(out, nullptr) << name;
    // The kind of binding must survive: a property without its own index has to come back without
    // one.
    ASSERT_EQ(inIndex.empty(), outIndex.empty()) << name;
    const uint32_t n = in->GetComponents();
    for (size_t i = 0; i < corners.size(); ++i) {
        if (corners[i] < 0)
            continue;
        // An empty property index means that the values follow the vertices, so the coordinate
        // index selects them. The source side goes through corners, the decoded side uses i
        // directly.
        const int32_t a = inIndex.empty() ? inCoord[corners[i]] : inIndex[corners[i]];
        const int32_t b = outIndex.empty() ? outCoord[i] : outIndex[i];
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_NEAR(out->values[n * b + k], in->values[n * a + k], tolerance) << name << " corner " << i;
    }
}

TEST(TCCodec, PositionsAndFacesComeBackThroughTheMaps)
{
    // The cases give 64 quads, 96 triangles around a hole and 99 quads around a hole, so both face
    // sizes and both closed and open interiors are covered.
    const struct
    {
        const char *Name;
        int N;
        bool Quads, Hole;
    } cases[] = {{"quads", 8, true, false}, {"triangles", 7, false, true}, {"holed quads", 10, true, true}};
    for (const auto &c : cases) {
        FaceSet f = Surface(c.N, c.Quads, c.Hole);
        Decoded d;
        RoundTrip(f.Set.get(), d);
        CheckModel(*f.Set, d, PositionTolerance(*f.Set));
    }
}

TEST(TCCodec, PropertiesComeBackWithinTheirTolerance)
{
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const bool perCorner : {false, true}) {
        FaceSet f = Surface(9, true, true);
        const uint32_t vertices = f->coord->GetCount();
        // Per-corner bindings use a few distinct values, shared across faces.
        const uint32_t values = perCorner ? 7 : vertices;
        f->texCoord = new TCTextureCoordinateNode();
        f->color = new TCColorNode();
        f->normal = new TCNormalNode();
        for (uint32_t i = 0; i < values; ++i) {
            f->texCoord->values.insert(f->texCoord->values.end(), {unit(random) * 2.0f, unit(random)});
            f->color->values.insert(f->color->values.end(), {unit(random), unit(random), unit(random)});
            // Picking z evenly from -1 to 1 and scaling the circle by r = sqrt(1 - z * z) gives a
            // unit vector, since r * r + z * z = 1, and spreads the directions over the whole
            // sphere.
            const float z = unit(random) * 2 - 1, phi = unit(random) * 6.28f;
            const float r = std::sqrt(1 - z * z);
            f->normal->values.insert(f->normal->values.end(), {r * std::cos(phi), r * std::sin(phi), z});
        }
        if (perCorner) {
            // Each quad takes five entries, four corners and the -1, so i / 5 is the face number
            // and all corners of a face share one value. Entries 35 to 38 belong to face 7 and get
            // value 7 % 7 = 0. This holds only for quads; a triangle takes four entries.
            for (size_t i = 0; i < f->coordIndex.size(); ++i) {
                const int32_t v = f->coordIndex[i] < 0 ? -1 : int32_t((i / 5) % values);
                f->texCoordIndex.push_back(v);
                f->colorIndex.push_back(v);
                f->normalIndex.push_back(v);
            }
        }
        Decoded d;
        // Parameter 6 defaults to 6. It is raised to 8 here because the tolerance of the normals
        // below counts on 8 bits.
        RoundTrip(f.Set.get(), d, {{6, 8}});
        CheckModel(*f.Set, d, PositionTolerance(*f.Set));
        // Repeated although CheckModel tests it too: a failed ASSERT in there returns only from
        // CheckModel, and the arguments below dereference d.Model.
        ASSERT_EQ(d.Code, TC_OK);
        // The bounds are of different kinds. Texture coordinates get half a step, 0.5 * 2 / 255 or
        // about 0.0039. For normals half the ring spacing is 0.7 degrees, about 0.012 in a
        // component, and 0.03 leaves room for the spacing along a ring as well.
        const std::vector<int32_t> &corners = d.Maps.Map(2);
        // Texture coordinates: 8 bits over a square of side about 2.
        CheckProperty(f->texCoord, f->texCoordIndex, f->coordIndex, d.Model->texCoord, d.Model->texCoordIndex,
                      d.Model->coordIndex, corners, 0.5 * 2.0 / 255 + 1e-5, "texture");
        // Colours: 8-bit Y, I and Q; the colour space conversion adds a little.
        CheckProperty(f->color, f->colorIndex, f->coordIndex, d.Model->color, d.Model->colorIndex,
                      d.Model->coordIndex, corners, 0.01, "colour");
        // Normals: 8 bits, 128 rings, about 1.4 degrees apart.
        CheckProperty(f->normal, f->normalIndex, f->coordIndex, d.Model->normal, d.Model->normalIndex,
                      d.Model->coordIndex, corners, 0.03, "normal");
    }
}

TEST(TCCodec, CompressWithoutModelsLeavesTheSlotsEmpty)
{
    TCCodec codec;
    TCBlockSet blocks;
    // Init has not run, so there is no model to code. The null second argument means that no maps
    // are wanted, and the next test shows that a successful run accepts it too.
    EXPECT_EQ(codec.Compress(blocks, nullptr), TC_EMPTYLIST);
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        TCBlock *b = nullptr;
        blocks.GetBlock(s, b);
        EXPECT_EQ(b, nullptr);
    }
}

TEST(TCCodec, PlainModelMakesThreeBlocks)
{
    FaceSet f = Surface(3, true, false);
    TCIndexedFaceSet *models[] = {f.Set.get()};
    TCCodec codec;
    codec.Init(1, models);
    TCBlockSet blocks;
    ASSERT_EQ(codec.Compress(blocks, nullptr), TC_OK);
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        TCBlock *b = nullptr;
        blocks.GetBlock(s, b);
        // A model without texture, colour or normals fills slots 0, 1 and 8 only. A block's type
        // is its slot plus one, so slot 8 holds type 9.
        EXPECT_EQ(b != nullptr, s == 0 || s == 1 || s == 8) << s;
        if (b != nullptr) {
            EXPECT_EQ(b->GetType(), s + 1);
        }
    }

    // Without slot 8 the defaults stay; without slot 0 or 1 nothing decodes.
    TCBlock *header = nullptr;
    blocks.GetBlock(8, header);
    // The pointer is kept and put back further down, so this relies on SetBlock leaving the block
    // it replaces alive. Putting it back also lets the final Release reach all three blocks.
    blocks.SetBlock(8, nullptr);
    TCCodec decoder;
    ASSERT_EQ(decoder.Decompress(blocks), TC_OK);
    uint32_t count = 0;
    TCIndexedFaceSet **decoded = nullptr;
    decoder.GetModels(count, decoded);
    EXPECT_EQ(decoded[0]->faceFlags[0], 1);
    EXPECT_EQ(decoded[0]->creaseAngle, 0.0f);
    uint32_t value = 0;
    // The encoder ran with default parameters too, so this shows what a decoder reports when no
    // block supplies them, not that values were carried over.
    const uint32_t defaults[10] = {10, 0, 8, 0, 8, 0, 6, 0, 0, 0};
    for (uint32_t i = 0; i < 10; ++i) {
        decoder.GetParam(i, 0, value);
        EXPECT_EQ(value, defaults[i]);
    }
    decoded[0]->Release();
    decoder.ReleaseModels();
    blocks.SetBlock(8, header);
    // Each required block is taken out alone and restored before the next turn, so every failure
    // has exactly one cause.
    for (const uint32_t missing : {0u, 1u}) {
        TCBlock *kept = nullptr;
        blocks.GetBlock(missing, kept);
        blocks.SetBlock(missing, nullptr);
        TCCodec d;
        EXPECT_EQ(d.Decompress(blocks), TC_EMPTYBITSTREAM);
        blocks.SetBlock(missing, kept);
    }
    blocks.Release();
}

TEST(TCCodec, ModelHeaderCarriesFlagsAndCreaseAngle)
{
    FaceSet f = Surface(2, true, false);
    f->faceFlags[1] = 0;
    // A right angle falls between two steps of the stored angle: half of 255 is 127.5, and 127 is
    // what comes back. The decoded angle is therefore 127 / 255 of pi, about 1.5646 instead of
    // 1.5708.
    f->creaseAngle = static_cast<float>(3.141592653 / 2);
    Decoded d;
    RoundTrip(f.Set.get(), d);
    ASSERT_EQ(d.Code, TC_OK);
    EXPECT_EQ(d.Model->faceFlags[0], 1);
    EXPECT_EQ(d.Model->faceFlags[1], 0);
    EXPECT_FLOAT_EQ(d.Model->creaseAngle, static_cast<float>(127.0 / 255.0 * 3.141592653));
}

TEST(TCCodec, FaceSetsTheEncoderCannotTake)
{
    // The last case and "two corners" both end in a run of two corners without a -1. That run is
    // dropped, which is fine while another face remains but leaves nothing to code when it was the
    // only one. A run of three corners without a -1 does count as a face, as
    // ColourConversionAndClamp uses it.
    const struct
    {
        const char *Name;
        std::vector<int32_t> CoordIndex;
        uint32_t Positions;
        uint32_t Expected;
    } cases[] = {
        {"two positions", {0, 1, 2, -1}, 2, TCERR_INVALIDGEOMETRY},
        {"two corners", {0, 1}, 4, TCERR_INVALIDGEOMETRY},
        {"empty face", {0, 1, 2, -1, -1}, 4, TCERR_INVALIDGEOMETRY},
        {"repeated vertex", {0, 1, 2, 0, -1}, 4, TCERR_INVALIDGEOMETRY},
        {"index out of range", {0, 1, 7, -1}, 4, TCERR_INVALIDGEOMETRY},
        {"negative index", {0, -2, 1, -1}, 4, TCERR_INVALIDGEOMETRY},
        {"trailing corners dropped", {0, 1, 2, -1, 3, 1}, 4, TC_OK},
    };
    for (const auto &c : cases) {
        FaceSet f;
        f->coord = new TCCoordinateNode();
        for (uint32_t i = 0; i < 3 * c.Positions; ++i)
            f->coord->values.push_back(float(i % 5));
        f->coordIndex = c.CoordIndex;
        TCModelData data;
        EXPECT_EQ(TCFaceSetToMesh(*f.Set, data), c.Expected) << c.Name;
    }
    FaceSet quad;
    quad->coord = new TCCoordinateNode();
    // All four positions coincide. The conversion still succeeds, so it checks indices and counts
    // and does not reject faces without area.
    quad->coord->values.assign(12, 0.0f);
    quad->coordIndex = {0, 1, 2, 3, -1};
    TCModelData data;
    ASSERT_EQ(TCFaceSetToMesh(*quad.Set, data), TC_OK);
    // The quad is split as a fan from its first corner. There is one edge flag per triangle side,
    // starting at the side from the first to the second corner. The two zeros mark the diagonal 0
    // to 2, the third side of the first triangle and the first side of the second, so the flags
    // tell real edges from added ones.
    EXPECT_EQ(data.Mesh.Triangles, std::vector<int32_t>({0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(data.Mesh.EdgeFlags, std::vector<uint8_t>({1, 1, 0, 0, 1, 1}));

    // Property counts and indices are checked against their values.
    quad->color = new TCColorNode();
    // Nine floats are three colours. Without an index there must be one for each of the four
    // vertices, so this is refused.
    quad->color->values.assign(9, 0.5f);
    EXPECT_EQ(TCFaceSetToMesh(*quad.Set, data), TCERR_INVALIDGEOMETRY);
    // Index 3 is one past the last of the three colours. Using 2 twice, as in the following
    // attempt, is allowed.
    quad->colorIndex = {0, 1, 2, 3, -1};
    EXPECT_EQ(TCFaceSetToMesh(*quad.Set, data), TCERR_INVALIDGEOMETRY);
    quad->colorIndex = {0, 1, 2, 2, -1};
    EXPECT_EQ(TCFaceSetToMesh(*quad.Set, data), TC_OK);
    // The index has three entries where coordIndex has five, so corners would be left without a
    // colour.
    quad->colorIndex = {0, 1, 2};
    EXPECT_EQ(TCFaceSetToMesh(*quad.Set, data), TCERR_INVALIDGEOMETRY);
    // Colours not bound per vertex are left out rather than refused, even with the short index
    // still in place. As data is reused after a call that accepted colours, a stale HasColours
    // would also show up here.
    quad->colorPerVertex = 0;
    ASSERT_EQ(TCFaceSetToMesh(*quad.Set, data), TC_OK);
    EXPECT_FALSE(data.HasColours);
}

// Every block's bytes, slot by slot (empty for an absent block); the set is
// released.
std::vector<std::vector<uint8_t>> TakeBlocks(TCBlockSet &blocks)
{
    std::vector<std::vector<uint8_t>> out(TC_SLOT_COUNT);
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        TCBlock *b = nullptr;
        blocks.GetBlock(s, b);
        uint32_t length = 0;
        uint8_t *bytes = nullptr;
        // The bytes are copied because the blocks are released below. An absent block and one
        // whose GetData fails both leave an empty entry.
        if (b != nullptr && b->GetData(length, bytes) == TC_OK)
            out[s].assign(bytes, bytes + length);
    }
    blocks.Release();
    return out;
}

// With the release flag the coder lets go of each model as soon as it has
// converted it, and of the models after one it cannot take; the blocks are
// those of a run without the flag, so no later stage reads a released model.
TEST(TCCodec, ReleaseFlagLetsGoOfEachModelOnceConverted)
{
    struct Run
    {
        uint32_t Code = 0;
        std::vector<std::vector<uint8_t>> Blocks;
        std::vector<int32_t> FaceOrder;
    };
    // Three models; with broken set the middle one has a face on two
    // positions, which the coder refuses.
    const auto run = [](bool release, bool broken, std::vector<uint32_t> &counts) {
        FaceSet sets[3] = {Surface(3, true, false), Surface(2, false, true), Surface(4, true, true)};
        if (broken)
            sets[1]->coordIndex = {0, 1, 0, -1};
        // A reference of the caller's own keeps the last model's content.
        sets[2]->AddRef();
        // The codec sees plain pointers while the FaceSets keep owning the objects. Releasing one
        // lowers its count and empties it, and its memory goes only when sets leaves scope.
        TCIndexedFaceSet *models[] = {sets[0].Set.get(), sets[1].Set.get(), sets[2].Set.get()};
        TCCodec codec;
        codec.Init(3, models);
        EXPECT_EQ(codec.SetReleaseModels(release ? 1 : 0), TC_OK);
        TCBlockSet blocks;
        TCReorderMaps maps;
        Run r;
        r.Code = codec.Compress(blocks, &maps);
        r.Blocks = TakeBlocks(blocks);
        uint32_t count = 0;
        const int32_t *faces = nullptr;
        // GetMap has to answer TC_OK after a refused Compress as well, since all four runs pass
        // through here. It hands out a pointer into maps, so the entries are copied before maps is
        // destroyed.
        EXPECT_EQ(maps.GetMap(1, count, faces), TC_OK);
        r.FaceOrder.assign(faces, faces + count);
        EXPECT_EQ(r.FaceOrder, maps.Map(1));
        counts.clear();
        for (FaceSet &f : sets) {
            counts.push_back(f->GetRefCount());
            // A released model has handed back its content.
            EXPECT_EQ(f->GetRefCount() == 0, f->coord == nullptr && f->coordIndex.empty());
        }
        // Drops the extra reference only after the counts were taken, which is why the last model
        // reads one higher than the others.
        sets[2]->Release();
        return r;
    };
    std::vector<uint32_t> counts;
    const Run kept = run(false, false, counts);
    ASSERT_EQ(kept.Code, TC_OK);
    // A new set starts with a count of 1. The third reads 2 through the reference added in run.
    EXPECT_EQ(counts, std::vector<uint32_t>({1, 1, 2}));
    const Run released = run(true, false, counts);
    ASSERT_EQ(released.Code, TC_OK);
    EXPECT_EQ(counts, std::vector<uint32_t>({0, 0, 1}));
    EXPECT_EQ(released.Blocks, kept.Blocks);
    EXPECT_EQ(released.FaceOrder, kept.FaceOrder);

    // A refused model stays the caller's; the one converted before it and
    // those after it are let go.
    EXPECT_EQ(run(true, true, counts).Code, TCERR_INVALIDGEOMETRY);
    // The first model was converted and let go, and the refused one keeps its count of 1. The last
    // falls from 2 to 1 although it was never converted.
    EXPECT_EQ(counts, std::vector<uint32_t>({0, 1, 1}));
    EXPECT_EQ(run(false, true, counts).Code, TCERR_INVALIDGEOMETRY);
    EXPECT_EQ(counts, std::vector<uint32_t>({1, 1, 2}));
}

TEST(TCCodec, ColourConversionAndClamp)
{
    FaceSet f;
    f->coord = new TCCoordinateNode();
    f->coord->values.assign(9, 0.0f);
    f->coordIndex = {0, 1, 2};
    f->color = new TCColorNode();
    f->color->values = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TCModelData data;
    ASSERT_EQ(TCFaceSetToMesh(*f.Set, data), TC_OK);
    EXPECT_FLOAT_EQ(data.Colours[0], 0.2989f);
    EXPECT_FLOAT_EQ(data.Colours[1], 0.5959f);
    EXPECT_FLOAT_EQ(data.Colours[2], 0.2113f);
    data.Colours = {2.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f};
    data.Mesh.CornerList = {0, 1, 2, -1};
    data.Mesh.Triangles = {0, 1, 2};
    TCIndexedFaceSet out;
    TCMeshToFaceSet(data, out);
    EXPECT_EQ(out.color->values[0], 1.0f);
    EXPECT_EQ(out.color->values[3], 0.0f);
    EXPECT_FLOAT_EQ(out.color->values[6], 0.5f);
}

TEST(TCCodec, ParametersOutsideTheirFieldsAreRefused)
{
    FaceSet f = Surface(2, true, false);
    Decoded d;
    // RoundTrip ignores what SetParam returns, so the refusal is seen in the code of the coding
    // run.
    RoundTrip(f.Set.get(), d, {{0, 32}});
    EXPECT_EQ(d.Code, TCERR_INVALIDPARAMETER);
}

TEST(TCCodec, DegenerateValuesUseSideOne)
{
    // Every position at one point and every texture coordinate equal.
    FaceSet f = Surface(3, true, false);
    // The bounding box has no extent here, and scaling by its side would divide by zero. With side
    // one, every value equals the lower corner of the box and comes back exactly, hence the
    // comparison without a tolerance.
    std::fill(f->coord->values.begin(), f->coord->values.end(), 2.5f);
    f->texCoord = new TCTextureCoordinateNode();
    f->texCoord->values.assign(2 * f->coord->GetCount(), 0.25f);
    Decoded d;
    RoundTrip(f.Set.get(), d);
    ASSERT_EQ(d.Code, TC_OK);
    for (float v : d.Model->coord->values)
        EXPECT_EQ(v, 2.5f);
    for (float v : d.Model->texCoord->values)
        EXPECT_EQ(v, 0.25f);
}

TEST(TCCodec, BlockDataNeedsTheSignature)
{
    uint8_t *bytes = new uint8_t[8]{'T', 'C', 'B', 'i', 'x', 13, 1, 0};
    TCBlock block;
    EXPECT_EQ(block.SetData(8, bytes), TC_ERR);
    EXPECT_EQ(block.GetLength(), 0u);
    EXPECT_EQ(block.GetType(), 0u);
    // The failed call left the block empty and the buffer with the test, which corrects the fifth
    // letter and offers the same bytes again. The type of 1 comes from byte 6, right after the six
    // signature bytes.
    bytes[4] = 'n';
    EXPECT_EQ(block.SetData(8, bytes), TC_OK);
    EXPECT_EQ(block.GetType(), 1u);
    std::vector<uint8_t> stream;
    EXPECT_EQ(block.WriteToStream(stream, false), TC_OK);
    EXPECT_EQ(block.WriteToStream(stream, true), TC_ERR);
    // Freed before the stream is read back, so the stream must hold its own copy of the bytes.
    block.FreeData();
    TCBlock back;
    size_t position = 0;
    bool failed = false;
    ASSERT_EQ(back.ReadFromStream(stream, position, failed), TC_OK);
    EXPECT_EQ(back.GetType(), 1u);
    // The first read moved position past the only block. Failing here also shows that the refused
    // write above added no second block.
    EXPECT_EQ(back.ReadFromStream(stream, position, failed), TC_ERR);
    back.FreeData();
}

TEST(TCCodec, InitTwiceResetsParameters)
{
    TCCodec codec;
    FaceSet f = Surface(2, true, false);
    TCIndexedFaceSet *models[] = {f.Set.get()};
    codec.Init(1, models);
    codec.SetParam(0, 14);
    codec.Init(1, models);
    uint32_t value = 0;
    codec.GetParam(0, 0, value);
    EXPECT_EQ(value, 10u);
}

// One model's parameter changes alone; every model's with SetParam; an
// index or model out of range is refused and changes nothing.
TEST(TCCodec, ModelParametersOneOrAll)
{
    TCCodec codec;
    FaceSet a = Surface(2, true, false), b = Surface(2, true, false);
    TCIndexedFaceSet *models[] = {a.Set.get(), b.Set.get()};
    ASSERT_EQ(codec.Init(2, models), TC_OK);
    uint32_t count = 0;
    codec.GetModelCount(count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(codec.SetModelParam(0, 12, 1), TC_OK);
    // Both refused calls use the first value past the end: the parameter count as an index, and
    // model 2 of two. Had either one written its 1, the values 10 and 12 read below would differ.
    EXPECT_EQ(codec.SetModelParam(TC_PARAMETER_COUNT, 1, 0), TCERR_INVALIDPARAMETER);
    EXPECT_EQ(codec.SetModelParam(0, 1, 2), TCERR_INVALIDPARAMETER);
    uint32_t first = 0, second = 0;
    codec.GetParam(0, 0, first);
    codec.GetParam(0, 1, second);
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(second, 12u);
    // Also overwrites model 1, which had been given a value of its own.
    codec.SetParam(0, 9);
    codec.GetParam(0, 0, first);
    codec.GetParam(0, 1, second);
    EXPECT_EQ(first, 9u);
    EXPECT_EQ(second, 9u);
}

TEST(TCPrediction, RoundHalfAwayFromZero)
{
    // Halves move away from zero on both sides. Adding 0.5 and taking the floor would give -2 for
    // -2.5 and 0 for -0.5.
    const double x[] = {2.5, -2.5, 2.49, -0.5, 0.0};
    const int64_t r[] = {3, -3, 2, -1, 0};
    for (size_t i = 0; i < std::size(x); ++i)
        EXPECT_EQ(TCRoundHalfAway(x[i]), r[i]) << x[i];
    TCProgressCounter counter;
    float percent = 1.0f;
    // Code 4 means that there is no table entry for the current step. An empty table then reports
    // 0 percent, and stepping past the last entry reports 100.
    EXPECT_EQ(counter.Percentage(percent), 4);
    EXPECT_EQ(percent, 0.0f);
    counter.Table = {0.0f, 50.0f};
    counter.Step();
    EXPECT_EQ(counter.Percentage(percent), 0);
    EXPECT_EQ(percent, 50.0f);
    counter.Step();
    EXPECT_EQ(counter.Percentage(percent), 4);
    EXPECT_EQ(percent, 100.0f);
}

TEST(TCNormal, SphereTableAndSpecialDirections)
{
    TCNormalTable table;
    table.Build(6);
    // Ring counts are a power of two plus one, from pole to pole: 33 for 6 bits and 129 for 8. The
    // latter are 180 / 128, about 1.4 degrees apart. Building again replaces the table, so the
    // second counts are not added to the first.
    EXPECT_EQ(table.RingCount(), 33u);
    EXPECT_EQ(table.PointCount(), 1292u);
    EXPECT_EQ(table.RingSize(1), 6u);
    table.Build(8);
    EXPECT_EQ(table.RingCount(), 129u);
    EXPECT_EQ(table.PointCount(), 20800u);
    const TCVector up = {0, 0, 1};
    // Indices are relative to the reference direction: 0 points along it and the last index points
    // straight against it.
    EXPECT_EQ(TCNormalIndex(table, up, up), 0u);
    EXPECT_EQ(TCNormalIndex(table, up, {0, 0, -1}), table.PointCount() - 1);
    // A tiny reference is normalised; a reference along z takes u = (1, 0, 0).
    const TCVector n = TCNormalFromIndex(table, {0, 0, 0.1f}, 0);
    EXPECT_FLOAT_EQ(n.Z, 1.0f);
    const TCVector side = {1, 0, 0};
    const uint32_t index = TCNormalIndex(table, up, side);
    const TCVector back = TCNormalFromIndex(table, up, index);
    // Both vectors have unit length and side is the x axis, so X is the cosine of the error angle.
    // A bound of 1e-3 allows about 2.6 degrees.
    EXPECT_NEAR(back.X, 1.0f, 1e-3);
}

} // namespace

namespace {

TEST(TCProgress, TablesFollowTheWork)
{
    FaceSet f = Surface(2, true, false);
    const std::vector<float> encode = TCBuildEncodeProgress({f.Set.get()});
    // Items with work: the model itself (1 step), coordIndex (5), positions (1).
    ASSERT_EQ(encode.size(), 1u + 1 + 5 + 1);
    // The table opens with an entry of 0 for the state before any step, which is the extra 1 in
    // the expected size. It must not fall, or reported progress would run backwards.
    EXPECT_EQ(encode.front(), 0.0f);
    EXPECT_FLOAT_EQ(encode.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(encode.begin(), encode.end()));

    std::array<TCBlockView, 9> blocks;
    // The views only point at this byte, so it has to outlive them. One byte is enough, because
    // the selection looks at which blocks are present and not at what they hold.
    const uint8_t byte = 0;
    blocks[0] = {&byte, 1};
    blocks[1] = {&byte, 1};
    const std::array<bool, 9> items = TCSelectDecodeProgress(blocks);
    // Item 8 is selected although block 8 is empty here; items 0 and 1 follow their blocks.
    EXPECT_TRUE(items[0] && items[1] && items[8]);
    EXPECT_FALSE(items[2] || items[4] || items[6]);
    const std::vector<float> decode = TCBuildDecodeProgress(items, {100, 50});
    ASSERT_EQ(decode.size(), 1u + 2 * 6 + 2 + 2);
    EXPECT_FLOAT_EQ(decode.back(), 100.0f);
    // First step of the first model: 100 x 0.15 of the whole.
    const double total = 150 * 1.0 + 150 * 0.6 + 150 * 0.1;
    // The weights add up to 150 + 90 + 15 = 255 units, of which the first step takes 15, so the
    // entry is about 5.88 percent.
    EXPECT_NEAR(decode[1], 100 * 0.15 / total * 100, 1e-3);
}

} // namespace

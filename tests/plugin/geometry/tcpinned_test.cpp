// The coder's output, encoded bytes and decoded model alike, pinned on a set
// of generated meshes: speed work on the coder must leave both unchanged.
// The hashes were recorded from the coder before any of that work.
#include "tccodec.h"
#include "tcmodel.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// FNV-1a.
struct Hash
{
    // Value carries over from one Add to the next, so the result depends on the order of the calls
    // but not on how the bytes are divided among them.
    uint64_t Value = 14695981039346656037ull;
    // A length of 0 leaves Value as it is and never reads data, so Pin can pass a null pointer for
    // a slot without a block.
    void Add(const void *data, size_t length)
    {
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < length; ++i)
            Value = (Value ^ bytes[i]) * 1099511628211ull;
    }
    // The element count goes in first, as 64 bits, so that the border between two lists counts:
    // {1} then {2, 3} feeds other bytes than {1, 2} then {3}. Elements are hashed as they lie in
    // memory, so floats must match bit for bit and T must have no padding.
    template <typename T> void Add(const std::vector<T> &list)
    {
        const uint64_t size = list.size();
        Add(&size, sizeof(size));
        Add(list.data(), list.size() * sizeof(T));
    }
};

struct Mesh
{
    std::unique_ptr<TCIndexedFaceSet> Set = std::make_unique<TCIndexedFaceSet>();
    std::map<uint32_t, uint32_t> Parameters;
};

// A bumpy n x m grid of quads, or of triangles split along a random diagonal
// so that valences vary, with an optional hole in the middle.
Mesh Grid(int n, int m, bool quads, bool hole, uint32_t seed)
{
    Mesh mesh;
    TCIndexedFaceSet &f = *mesh.Set;
    f.coord = new TCCoordinateNode();
    std::mt19937 random(seed);
    // Rows hold n + 1 vertices, so vertex (x, y) has index y * (n + 1) + x. Each takes one random
    // draw for its height; an added or dropped draw would shift the later ones and change the
    // pinned mesh.
    for (int y = 0; y <= m; ++y)
        for (int x = 0; x <= n; ++x)
            f.coord->values.insert(f.coord->values.end(),
                                   {float(x) * 0.37f, float(y) * 0.41f,
                                    std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.07f) * 9.0f +
                                        float(random() % 100) * 0.001f});
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < n; ++x) {
            // For n = m = 300 this skips x and y from 113 to 187, which is 75 by 75 cells.
            // Vertices inside the hole stay in the coordinate list with no face using them.
            if (hole && std::abs(x - n / 2) <= n / 8 && std::abs(y - m / 2) <= m / 8)
                continue;
            // The corners go round the cell: with n = 6, cell (2, 1) gives a = 9, b = 10, c = 17,
            // d = 16. Both splits below keep this turning direction, and -1 ends each face.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            if (quads)
                f.coordIndex.insert(f.coordIndex.end(), {a, b, c, d, -1});
            else if (random() % 2)
                f.coordIndex.insert(f.coordIndex.end(), {a, b, c, -1, a, c, d, -1});
            else
                f.coordIndex.insert(f.coordIndex.end(), {a, b, d, -1, b, c, d, -1});
        }
    return mesh;
}

// A closed egg of rings of quads between two triangle fans.
Mesh Egg(int rings, int around)
{
    Mesh mesh;
    TCIndexedFaceSet &f = *mesh.Set;
    f.coord = new TCCoordinateNode();
    // The first pole is vertex 0, ring r (from 1) starts at 1 + (r - 1) * around, and the other
    // pole comes last.
    f.coord->values = {0.0f, 0.0f, 1.15f};
    for (int r = 1; r <= rings; ++r) {
        // Dividing by rings + 1 keeps the rings off the poles: with 24 rings, theta runs from pi /
        // 25 to 24 pi / 25.
        const double theta = M_PI * r / (rings + 1);
        for (int a = 0; a < around; ++a) {
            const double phi = 2 * M_PI * a / around;
            const double bump = 1.0 + 0.04 * std::sin(5 * phi) * std::sin(3 * theta);
            f.coord->values.insert(f.coord->values.end(),
                                   {float(0.8 * bump * std::sin(theta) * std::cos(phi)),
                                    float(0.95 * bump * std::sin(theta) * std::sin(phi)),
                                    float(1.15 * std::cos(theta))});
        }
    }
    f.coord->values.insert(f.coord->values.end(), {0.0f, 0.0f, -1.15f});
    const int32_t south = 1 + rings * around;
    for (int a = 0; a < around; ++a) {
        // Wraps the last column to the first: with 50 around, a = 49 gives b = 0, so the seam
        // closes without doubled vertices.
        const int32_t b = (a + 1) % around;
        f.coordIndex.insert(f.coordIndex.end(), {0, 1 + a, 1 + b, -1});
        for (int r = 0; r + 1 < rings; ++r)
            f.coordIndex.insert(f.coordIndex.end(), {1 + r * around + a, 1 + (r + 1) * around + a,
                                                     1 + (r + 1) * around + b, 1 + r * around + b, -1});
        // Here b comes before a, because the last band of quads runs along this ring from a to b
        // and a neighbouring face must run the shared edge the other way.
        f.coordIndex.insert(f.coordIndex.end(),
                            {south, 1 + (rings - 1) * around + b, 1 + (rings - 1) * around + a, -1});
    }
    return mesh;
}

// Texture coordinates, colours and normals, per vertex or per corner (a few
// shared values).
void AddProperties(Mesh &mesh, bool perCorner, uint32_t seed)
{
    TCIndexedFaceSet &f = *mesh.Set;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t values = perCorner ? 37 : f.coord->GetCount();
    f.texCoord = new TCTextureCoordinateNode();
    f.color = new TCColorNode();
    f.normal = new TCNormalNode();
    for (uint32_t i = 0; i < values; ++i) {
        const float *p = &f.coord->values[3 * (i % f.coord->GetCount())];
        f.texCoord->values.insert(f.texCoord->values.end(),
                                  {p[0] * 0.1f + unit(random) * 0.01f, p[1] * 0.1f});
        f.color->values.insert(f.color->values.end(), {unit(random), 0.5f, p[2] * 0.05f + 0.5f});
        // r is chosen so that the normal has length 1: z = 0.6 gives r = 0.8.
        const float z = unit(random) * 2 - 1, phi = unit(random) * 6.28f, r = std::sqrt(1 - z * z);
        f.normal->values.insert(f.normal->values.end(), {r * std::cos(phi), r * std::sin(phi), z});
    }
    if (perCorner)
        for (size_t i = 0; i < f.coordIndex.size(); ++i) {
            // The end markers are copied, so the three lists stay parallel to coordIndex.
            // Otherwise position 10 gives 70 / 5 = 14, and position 28 gives 39, which wraps to 2.
            const int32_t v = f.coordIndex[i] < 0 ? -1 : int32_t((i * 7 / 5) % values);
            f.texCoordIndex.push_back(v);
            f.colorIndex.push_back(v);
            f.normalIndex.push_back(v);
        }
}

// Hashes of the encoded blocks and of the decoded model, as text.
std::string Pin(Mesh &mesh)
{
    TCCodec encoder;
    TCIndexedFaceSet *models[] = {mesh.Set.get()};
    encoder.Init(1, models);
    for (const auto &[index, value] : mesh.Parameters)
        encoder.SetParam(index, value);
    TCBlockSet blocks;
    TCReorderMaps maps;
    // Failures come back as text, so the comparison in the test fails and prints them beside the
    // case's name.
    if (encoder.Compress(blocks, &maps) != TC_OK)
        return "compress failed";
    Hash encoded;
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        TCBlock *block = nullptr;
        blocks.GetBlock(s, block);
        uint32_t length = 0;
        uint8_t *bytes = nullptr;
        if (block != nullptr)
            block->GetData(length, bytes);
        // The length goes in even for an empty slot, so a block that moves to another slot changes
        // the hash.
        encoded.Add(&length, sizeof(length));
        encoded.Add(bytes, length);
    }
    for (uint32_t k = 0; k < 3; ++k)
        encoded.Add(maps.Map(k));
    TCCodec decoder;
    const uint32_t code = decoder.Decompress(blocks);
    // Released only once the decoder has read the blocks, and before the check so that both
    // outcomes release them.
    blocks.Release();
    if (code != TC_OK)
        return "decompress failed";
    uint32_t count = 0;
    TCIndexedFaceSet **decoded = nullptr;
    decoder.GetModels(count, decoded);
    Hash model;
    const TCIndexedFaceSet &d = *decoded[0];
    // A missing node adds the single byte "-", while an empty one adds a count of eight zero
    // bytes, so the two stay distinct.
    for (const TCDataNode *node :
         std::initializer_list<const TCDataNode *>{d.coord, d.texCoord, d.color, d.normal})
        if (node != nullptr)
            model.Add(node->values);
        else
            model.Add("-", 1);
    model.Add(d.coordIndex);
    model.Add(d.texCoordIndex);
    model.Add(d.colorIndex);
    model.Add(d.normalIndex);
    model.Add(d.faceFlags, sizeof(d.faceFlags));
    model.Add(&d.creaseAngle, sizeof(d.creaseAngle));
    decoded[0]->Release();
    decoder.ReleaseModels();
    char text[64];
    // Padding with zeros keeps both numbers 16 digits wide, as in the expected texts, one of which
    // starts with 0.
    std::snprintf(text, sizeof(text), "%016" PRIx64 " %016" PRIx64, encoded.Value, model.Value);
    return text;
}

// The first number covers the blocks and reorder maps, the second the decoded model, so a mismatch
// shows which of them moved.
TEST(TCPinned, EncodedBytesAndDecodedModelsAreUnchanged)
{
    const struct
    {
        const char *Name;
        Mesh (*Make)();
        const char *Expected;
    } cases[] = {
        {"small quads", [] { return Grid(6, 5, true, false, 1); }, "13aebbdc446fb006 0cabbd4340f8db1c"},
        {"small triangles, holed", [] { return Grid(9, 8, false, true, 2); },
         "9bd01b04e2474a8f 6e171f826a0ddf69"},
        {"egg, 2k vertices", [] { return Egg(41, 50); }, "79283cfa8d2edac7 38f731b873e6dc48"},
        {"egg, 14-bit positions",
         [] {
             Mesh m = Egg(24, 40);
             m.Parameters[0] = 14;
             return m;
         },
         "b360c791fbd4cdda b92eee18c6cf04a7"},
        {"quads, 90k vertices, holed", [] { return Grid(300, 300, true, true, 3); },
         "971ef23aaa871a24 e0d89ea378d1ad70"},
        {"triangles, 60k vertices", [] { return Grid(250, 240, false, false, 4); },
         "6119a43e32d2cdaf ffbfa5237cb49226"},
        {"quads with per-vertex properties",
         [] {
             Mesh m = Grid(40, 30, true, true, 5);
             AddProperties(m, false, 6);
             return m;
         },
         "baf3e301d3cae05b 65a2b21356919ade"},
        {"triangles with per-corner properties",
         [] {
             Mesh m = Grid(30, 40, false, false, 7);
             AddProperties(m, true, 8);
             m.Parameters[6] = 8;
             return m;
         },
         "0a5587db03915df6 ecf4452db0f13f11"},
    };
    for (const auto &c : cases) {
        Mesh mesh = c.Make();
        EXPECT_EQ(Pin(mesh), c.Expected) << c.Name;
    }
}

} // namespace

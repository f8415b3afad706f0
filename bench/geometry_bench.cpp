// Geometry coder beside Debian's Draco (edgebreaker, parallelogram
// prediction) at the same position bits, on a head-sized mesh of about 2,000
// quads, on surfaces of 4k, 50k, 500k and 1.2M triangles, on a small head of
// 970 vertices at 14 bits (as the exported head) and on 50k and 600k quads. Each case
// reports bytes per vertex and vertices per second; Draco is linked as a
// black box.
#include "tccodec.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// One surface in the two forms the coders take: OurCompress reads CoordIndex with its polygons
// whole, DracoMesh reads Triangles. AddFace fills both together so that they describe the same
// faces.
struct BenchMesh
{
    // Flat x, y, z triples; vertex i starts at 3 * i.
    std::vector<float> Positions;
    std::vector<int32_t> CoordIndex; // faces with -1 after each
    std::vector<int32_t> Triangles;  // the same faces split into triangles
    uint32_t VertexCount() const { return static_cast<uint32_t>(Positions.size() / 3); }
};

void AddFace(BenchMesh &mesh, std::initializer_list<int32_t> face)
{
    mesh.CoordIndex.insert(mesh.CoordIndex.end(), face.begin(), face.end());
    mesh.CoordIndex.push_back(-1);
    const int32_t *v = face.begin();
    // Fans the face out from its first corner: a quad 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3. The
    // corner order is kept, so the triangles wind as the face does.
    for (size_t k = 1; k + 1 < face.size(); ++k)
        mesh.Triangles.insert(mesh.Triangles.end(), {v[0], v[k], v[k + 1]});
}

// An egg-shaped head: 40 rings of 50 quads between two poles (by default).
BenchMesh Head(int rings = 41, int around = 50)
{
    BenchMesh mesh;
    // The north pole is vertex 0, so point a of ring r, counted from 0 in the face loop below, is
    // vertex 1 + r * around + a. The defaults give 2 + 41 * 50 = 2052 vertices.
    mesh.Positions = {0.0f, 0.0f, 1.15f};
    for (int r = 1; r <= rings; ++r) {
        // Dividing by rings + 1 keeps theta strictly between 0 and pi, so no ring collapses onto a
        // pole.
        const double theta = M_PI * r / (rings + 1);
        for (int a = 0; a < around; ++a) {
            const double phi = 2 * M_PI * a / around;
            const double bump = 1.0 + 0.04 * std::sin(5 * phi) * std::sin(3 * theta);
            mesh.Positions.push_back(float(0.8 * bump * std::sin(theta) * std::cos(phi)));
            mesh.Positions.push_back(float(0.95 * bump * std::sin(theta) * std::sin(phi)));
            mesh.Positions.push_back(float(1.15 * std::cos(theta)));
        }
    }
    mesh.Positions.insert(mesh.Positions.end(), {0.0f, 0.0f, -1.15f});
    const int32_t south = 1 + rings * around;
    for (int a = 0; a < around; ++a) {
        // The last column wraps to column 0, which closes the surface without a seam of doubled
        // vertices.
        const int32_t b = (a + 1) % around;
        AddFace(mesh, {0, 1 + a, 1 + b});
        for (int r = 0; r + 1 < rings; ++r)
            AddFace(mesh, {1 + r * around + a, 1 + (r + 1) * around + a, 1 + (r + 1) * around + b,
                           1 + r * around + b});
        // Here b comes before a, the reverse of the north cap, so that the south triangles also
        // face outwards and neighbouring faces run along their shared edge in opposite directions.
        AddFace(mesh, {south, 1 + (rings - 1) * around + b, 1 + (rings - 1) * around + a});
    }
    return mesh;
}

// A bumpy closed torus of about `triangles` triangles, each quad split along a
// random diagonal so that valences vary as on scanned surfaces.
BenchMesh Torus(int triangles)
{
    BenchMesh mesh;
    // The halving and doubling cancel, so around is the root of the triangle count, rounded down,
    // and tube takes the rest. For 50000 that is 223 around and 25000 / 223 = 112 along the tube:
    // 24976 vertices and 49952 triangles.
    const int around = static_cast<int>(std::sqrt(triangles / 2.0 * 2.0)), tube = triangles / 2 / around;
    // A fixed seed makes the diagonals, and so the mesh, repeat from run to run; the stored hashes
    // in BENCH_DECODED_HASH depend on that.
    std::mt19937 random(1);
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            const double u = 2 * M_PI * i / around, v = 2 * M_PI * j / tube;
            const double r = 0.35 * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
            mesh.Positions.push_back(float((1.0 + r * std::cos(v)) * std::cos(u)));
            mesh.Positions.push_back(float((1.0 + r * std::cos(v)) * std::sin(u)));
            mesh.Positions.push_back(float(r * std::sin(v)));
        }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            const int32_t a = i * tube + j, b = ((i + 1) % around) * tube + j;
            // Both directions wrap, so a, b, c, d go round one quad even at the last row or
            // column, and the torus stays closed.
            const int32_t c = ((i + 1) % around) * tube + (j + 1) % tube, d = i * tube + (j + 1) % tube;
            // Either split, along a-c or along b-d, keeps the winding of the quad.
            if (random() % 2) {
                AddFace(mesh, {a, b, c});
                AddFace(mesh, {a, c, d});
            } else {
                AddFace(mesh, {a, b, d});
                AddFace(mesh, {b, c, d});
            }
        }
    return mesh;
}

const BenchMesh &MeshFor(int which)
{
    // All eight meshes are built on the first call, which the benchmarks make before their timed
    // loops. The position in this array is the benchmark argument, and BitsFor, BENCH_DECODED_HASH
    // and the message rows of BM_OursDecodedHash use the same numbering, so a reordering must be
    // carried through to them.
    static const BenchMesh meshes[] = {Head(),         Torus(50000),   Torus(500000),  Head(27, 36),
                                       Head(200, 250), Torus(1200000), Head(800, 750), Torus(4000)};
    return meshes[which];
}

// Position bits of each mesh: the small head goes at 14 bits, as exported.
int BitsFor(int which)
{
    return which == 3 ? 14 : 10;
}

struct OurBlocks
{
    TCBlockSet Blocks;
    size_t Bytes = 0;
    // Frees the blocks at the end of the scope. In BM_OursEncode that is the end of each pass, so
    // the release counts in the encode time.
    ~OurBlocks() { Blocks.Release(); }
};

// Encodes the mesh into out.Blocks and sums the block lengths in out.Bytes. When Compress fails,
// Bytes keeps its earlier value, which is 0 for a fresh OurBlocks.
void OurCompress(const BenchMesh &mesh, OurBlocks &out, int bits)
{
    TCIndexedFaceSet faceSet;
    faceSet.coord = new TCCoordinateNode();
    // The positions and indices are copied into the face set on every call, so BM_OursEncode times
    // these copies too, whereas the Draco mesh is built before its loop.
    faceSet.coord->values = mesh.Positions;
    faceSet.coordIndex = mesh.CoordIndex;
    TCIndexedFaceSet *models[] = {&faceSet};
    TCCodec codec;
    codec.Init(1, models);
    codec.SetParam(0, uint32_t(bits));
    if (codec.Compress(out.Blocks, nullptr) != TC_OK)
        return;
    out.Bytes = 0;
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        // Reset for every slot, so that a slot without a block adds nothing and does not count the
        // previous block again.
        TCBlock *block = nullptr;
        out.Blocks.GetBlock(s, block);
        // The model header block carries flags only; count it all the same.
        if (block != nullptr)
            out.Bytes += block->GetLength();
    }
}

std::unique_ptr<draco::Mesh> DracoMesh(const BenchMesh &mesh)
{
    auto result = std::make_unique<draco::Mesh>();
    result->set_num_points(mesh.VertexCount());
    draco::GeometryAttribute position;
    position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, sizeof(float) * 3,
                  0);
    // The identity mapping ties point i to attribute value i, so the faces below can use the
    // vertex numbers as point indices directly.
    const int id = result->AddAttribute(position, true, mesh.VertexCount());
    for (uint32_t i = 0; i < mesh.VertexCount(); ++i)
        result->attribute(id)->SetAttributeValue(draco::AttributeValueIndex(i), &mesh.Positions[3 * i]);
    for (size_t t = 0; t < mesh.Triangles.size(); t += 3)
        result->AddFace({draco::PointIndex(mesh.Triangles[t]), draco::PointIndex(mesh.Triangles[t + 1]),
                         draco::PointIndex(mesh.Triangles[t + 2])});
    return result;
}

void DracoCompress(const draco::Mesh &mesh, draco::EncoderBuffer &buffer, int bits)
{
    draco::Encoder encoder;
    // Only the position bits are set; the encoder's other options stay at Draco's defaults.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, bits);
    encoder.EncodeMeshToBuffer(mesh, &buffer);
}

void Report(benchmark::State &state, size_t bytes, uint32_t vertices)
{
    // The size to compare with is 12 bytes, the three raw floats of a vertex.
    state.counters["bytes_per_vertex"] = double(bytes) / vertices;
    state.counters["vertices"] = vertices;
    // Items are vertices, so the items per second that the library prints are vertices per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * vertices);
}

void BM_OursEncode(benchmark::State &state)
{
    const BenchMesh &mesh = MeshFor(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        OurBlocks blocks;
        OurCompress(mesh, blocks, BitsFor(int(state.range(0))));
        bytes = blocks.Bytes;
    }
    Report(state, bytes, mesh.VertexCount());
}

void BM_OursDecode(benchmark::State &state)
{
    const BenchMesh &mesh = MeshFor(int(state.range(0)));
    OurBlocks blocks;
    // Encoded once before the loop; every pass decodes the same blocks, which therefore have to
    // live until the loop ends.
    OurCompress(mesh, blocks, BitsFor(int(state.range(0))));
    for (auto _ : state) {
        TCCodec codec;
        if (codec.Decompress(blocks.Blocks) != TC_OK) {
            state.SkipWithError("decode failed");
            // Leaves before models is read, since a failed decode gives no model to look at.
            break;
        }
        uint32_t count = 0;
        TCIndexedFaceSet **models = nullptr;
        codec.GetModels(count, models);
        benchmark::DoNotOptimize(models[0]->coord->values.data());
        // The clean-up is inside the loop, so it counts in the decode time. It has to follow the
        // last use of models[0].
        models[0]->Release();
        codec.ReleaseModels();
    }
    Report(state, blocks.Bytes, mesh.VertexCount());
}

void BM_DracoEncode(benchmark::State &state)
{
    const BenchMesh &mesh = MeshFor(int(state.range(0)));
    const std::unique_ptr<draco::Mesh> dracoMesh = DracoMesh(mesh);
    size_t bytes = 0;
    for (auto _ : state) {
        // A fresh buffer for each pass, so that size() covers a single encoding.
        draco::EncoderBuffer buffer;
        DracoCompress(*dracoMesh, buffer, BitsFor(int(state.range(0))));
        bytes = buffer.size();
    }
    Report(state, bytes, mesh.VertexCount());
}

void BM_DracoDecode(benchmark::State &state)
{
    const BenchMesh &mesh = MeshFor(int(state.range(0)));
    draco::EncoderBuffer buffer;
    // The temporary mesh is gone after this statement; the loop needs nothing but the encoded
    // bytes.
    DracoCompress(*DracoMesh(mesh), buffer, BitsFor(int(state.range(0))));
    for (auto _ : state) {
        draco::DecoderBuffer input;
        // The input refers to the encoded bytes without copying them, and a new one in each pass
        // starts reading at the front again.
        input.Init(buffer.data(), buffer.size());
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&input);
        if (!decoded.ok()) {
            state.SkipWithError("draco decode failed");
            break;
        }
        benchmark::DoNotOptimize(decoded.value().get());
    }
    Report(state, buffer.size(), mesh.VertexCount());
}

// FNV-1a over the encoded blocks, then the decoded positions and every index
// list of the model, so that a speed-up which changes the stream or what the
// decoder hands back shows at once.
uint64_t HashBytes(uint64_t hash, const void *data, size_t length)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The running hash comes in and goes out, so calls can be chained and their order matters. A
    // length of 0 returns it unchanged without touching data, which may then be null.
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

uint64_t HashBlocks(const TCBlockSet &blocks)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t s = 0; s < TC_SLOT_COUNT; ++s) {
        TCBlock *block = nullptr;
        blocks.GetBlock(s, block);
        uint32_t length = 0;
        uint8_t *bytes = nullptr;
        if (block != nullptr)
            block->GetData(length, bytes);
        // The length goes in before the bytes, so a missing block still leaves its mark as a 0,
        // and the same bytes divided differently between slots, AB and C against A and BC, are
        // hashed as different input.
        hash = HashBytes(hash, &length, sizeof(length));
        hash = HashBytes(hash, bytes, length);
    }
    return hash;
}

uint64_t HashModel(uint64_t hash, const TCIndexedFaceSet &model)
{
    // Works on the hash parameter by reference, so each call below continues from the one before.
    // The element count goes first, which keeps an index that moves from the end of one list to
    // the start of the next from going unnoticed.
    const auto add = [&](const std::vector<int32_t> &list) {
        const uint64_t size = list.size();
        hash = HashBytes(hash, &size, sizeof(size));
        hash = HashBytes(hash, list.data(), list.size() * sizeof(int32_t));
    };
    if (model.coord != nullptr) {
        const std::vector<float> &values = model.coord->values;
        // Hashes the floats by their bytes, so a change in the last bit counts as a difference,
        // and so does -0 against 0.
        hash = HashBytes(hash, values.data(), values.size() * sizeof(float));
    }
    add(model.coordIndex);
    add(model.texCoordIndex);
    add(model.colorIndex);
    add(model.normalIndex);
    return hash;
}

// What the decoder gives back for each mesh, taken before any speed work;
// it must never change.
const uint64_t BENCH_DECODED_HASH[] = {0x5f0fd295f1836b46ull, 0x203d11a79769ec6cull, 0x61dd6bffaacd1ed3ull,
                                       0x38af74d23ac72fafull, 0x67a987e9a8a5f053ull, 0x43dce2ea05176bb9ull,
                                       0xefa59a5e95becd03ull, 0x7b2eea99673a2907ull};

// A check in the form of a benchmark: it fails when the hash of a mesh differs from its stored
// value. Because the encoded blocks are hashed as well, a change in the encoder shows here even
// when the decoded model stays the same.
void BM_OursDecodedHash(benchmark::State &state)
{
    const int which = int(state.range(0));
    const BenchMesh &mesh = MeshFor(which);
    OurBlocks blocks;
    OurCompress(mesh, blocks, BitsFor(int(state.range(0))));
    uint64_t hash = 0;
    for (auto _ : state) {
        TCCodec codec;
        if (codec.Decompress(blocks.Blocks) != TC_OK) {
            state.SkipWithError("decode failed");
            // Returns rather than breaks, so that the comparison below does not replace this error
            // with one about a hash of 0.
            return;
        }
        uint32_t count = 0;
        TCIndexedFaceSet **models = nullptr;
        codec.GetModels(count, models);
        hash = HashModel(HashBlocks(blocks.Blocks), *models[0]);
        models[0]->Release();
        codec.ReleaseModels();
    }
    // One row for each of the eight meshes, kept beyond the call. The longer text, with 16 hex
    // digits, is 37 characters and fits in 64.
    static char message[8][64];
    std::snprintf(message[which], sizeof(message[which]), "%016" PRIx64, hash);
    state.SetLabel(message[which]);
    if (hash != BENCH_DECODED_HASH[which]) {
        // The message carries the new hash, so a mismatch shows the value found and not just that
        // it differs.
        std::snprintf(message[which], sizeof(message[which]), "decoded hash %016" PRIx64 " differs", hash);
        state.SkipWithError(message[which]);
    }
}

// 0: head of 2,000 quads, 1: 50k triangles, 2: 500k triangles, 3: small
// head of 970 vertices at 14 bits, 4: 50k quads, 5: 1.2M triangles (600k
// vertices), 6: 600k quads, 7: 4k triangles (2k vertices).
BENCHMARK(BM_OursEncode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DracoEncode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DracoDecode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
// One pass is enough, as the result is the hash and not the time. The range has to stay within the
// eight entries of the mesh, hash and message arrays.
BENCHMARK(BM_OursDecodedHash)->DenseRange(0, 7)->Iterations(1);

} // namespace

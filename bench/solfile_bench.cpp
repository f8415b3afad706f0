// Saving and loading a model file of a 100,000-polygon scene beside zlib
// alone on the same uncompressed chunk bytes, per direction: saving is the
// chunk writer plus compress2, loading is uncompress plus the chunk reader,
// so the difference to the zlib case is what the model file itself costs.
//
// Freed memory stays with the process for every case (see Fixture): on a
// virtual machine whose page faults are dear, handing it back to the system
// after each iteration would measure the faults of first touch, which a
// load has about three times as many of as zlib's one output buffer: the
// decompressed section plus the mesh it becomes (100,000 polygons of 152
// bytes, the vertices, their normals). SOLFILE_BENCH_DEFAULT_MALLOC=1 in
// the environment keeps the allocator's default settings instead, to see
// that cost too.
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int SMSOL_BENCH_COLUMNS = 400;
constexpr int SMSOL_BENCH_ROWS = 250;

// A smooth head-like sheet of SMSOL_BENCH_COLUMNS x SMSOL_BENCH_ROWS quadrilaterals with texture
// coordinates, every polygon with the one material.
void BuildScene(SMScene &scene)
{
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Skin");
    texture->SetFileName("skin.jpg");
    SMMaterial *material = new SMMaterial(&scene, texture);
    material->SetName("Skin");
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Head");
    mesh->SetVertexCapacity((SMSOL_BENCH_COLUMNS + 1) * (SMSOL_BENCH_ROWS + 1));
    for (int y = 0; y <= SMSOL_BENCH_ROWS; y++) {
        for (int x = 0; x <= SMSOL_BENCH_COLUMNS; x++) {
            float u = float(x) / SMSOL_BENCH_COLUMNS, v = float(y) / SMSOL_BENCH_ROWS;
            float angle = u * 6.2831853f;
            float radius = 10.0f + 2.0f * std::sin(v * 3.14159265f) + 0.3f * std::cos(angle * 5.0f);
            mesh->AddVertex(SMVector3(radius * std::cos(angle), v * 25.0f, radius * std::sin(angle)));
        }
    }
    mesh->SetPolygonCapacity(SMSOL_BENCH_COLUMNS * SMSOL_BENCH_ROWS);
    for (int y = 0; y < SMSOL_BENCH_ROWS; y++) {
        for (int x = 0; x < SMSOL_BENCH_COLUMNS; x++) {
            int32_t a = y * (SMSOL_BENCH_COLUMNS + 1) + x;
            SMPolygon *quad =
                mesh->AddQuad(a, a + 1, a + SMSOL_BENCH_COLUMNS + 2, a + SMSOL_BENCH_COLUMNS + 1);
            float u = float(x) / SMSOL_BENCH_COLUMNS, v = float(y) / SMSOL_BENCH_ROWS,
                  du = 1.0f / SMSOL_BENCH_COLUMNS, dv = 1.0f / SMSOL_BENCH_ROWS;
            quad->SetUV(0, 0, {u, v});
            quad->SetUV(1, 0, {u + du, v});
            quad->SetUV(2, 0, {u + du, v + dv});
            quad->SetUV(3, 0, {u, v + dv});
            quad->SetMaterial(0, material);
        }
    }
}

struct Fixture
{
    SMScene Scene;
    std::vector<unsigned char> Section;
    std::vector<unsigned char> Packed;
    std::vector<unsigned char> File;

    Fixture()
    {
        if (!std::getenv("SOLFILE_BENCH_DEFAULT_MALLOC")) {
            mallopt(M_MMAP_THRESHOLD, 1 << 30);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        BuildScene(Scene);
        SMSOLHandler handler;
        SMMemoryStream section;
        handler.WriteChunks(&section, &Scene);
        Section.assign(section.GetData(), section.GetData() + section.GetSize());
        uLongf length = compressBound(Section.size());
        Packed.resize(length);
        compress2(Packed.data(), &length, Section.data(), Section.size(), Z_DEFAULT_COMPRESSION);
        Packed.resize(length);
        SMMemoryStream file;
        handler.SaveToStream(&file, &Scene);
        File.assign(file.GetData(), file.GetData() + file.GetSize());
    }
};

Fixture &Data()
{
    static Fixture fixture;
    return fixture;
}

void SetCounters(benchmark::State &state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().Section.size()));
    state.counters["section_bytes"] = double(Data().Section.size());
    state.counters["file_bytes"] = double(Data().File.size());
}

void SaveModelFile(benchmark::State &state)
{
    Fixture &data = Data();
    SMSOLHandler handler;
    for (auto _ : state) {
        SMMemoryStream out;
        int result = handler.SaveToStream(&out, &data.Scene);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.GetData());
    }
    SetCounters(state);
}
BENCHMARK(SaveModelFile)->Unit(benchmark::kMillisecond);

void ZlibCompress2(benchmark::State &state)
{
    Fixture &data = Data();
    for (auto _ : state) {
        std::vector<unsigned char> out(compressBound(data.Section.size()));
        uLongf length = out.size();
        int result =
            compress2(out.data(), &length, data.Section.data(), data.Section.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state);
}
BENCHMARK(ZlibCompress2)->Unit(benchmark::kMillisecond);

void LoadModelFile(benchmark::State &state)
{
    Fixture &data = Data();
    SMSOLHandler handler;
    SMMemoryStream in;
    in.Write(data.File.data(), int32_t(data.File.size()));
    for (auto _ : state) {
        in.FPosition = 0;
        auto scene = std::make_unique<SMScene>();
        int result = handler.LoadFromStream(&in, scene.get());
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    SetCounters(state);
}
BENCHMARK(LoadModelFile)->Unit(benchmark::kMillisecond);

void ZlibUncompress(benchmark::State &state)
{
    Fixture &data = Data();
    for (auto _ : state) {
        std::vector<unsigned char> out(data.Section.size());
        uLongf length = out.size();
        int result = uncompress(out.data(), &length, data.Packed.data(), data.Packed.size());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state);
}
BENCHMARK(ZlibUncompress)->Unit(benchmark::kMillisecond);

} // namespace

// Loading and saving a ten-thousand-polygon scene as a Caligari file and as
// a 3D Studio file beside the model file of the same scene, all through
// their file handlers (saves go through a temporary file and reach the
// disk), and beside assimp's reader of the same Caligari and 3D Studio
// files as the peer.
#include "sm3dshandler.h"
#include "smcobhandler.h"
#include "smmaterial.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Cells, not vertices: the sheet has 100 x 100 = 10 000 quadrilaterals over 101 x 101 = 10 201
// vertices.
constexpr int COLUMNS = 100;
constexpr int ROWS = 100;

// A head-like sheet of 100 x 100 textured quadrilaterals with one material.
void BuildScene(SMScene &scene)
{
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Skin");
    texture->SetFileName("skin.jpg");
    SMMaterial *material = new SMMaterial(&scene, texture);
    material->SetName("Skin");
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Head");
    // Both loops include their end value, since n cells need n + 1 vertices. The first and last
    // columns lie at the same angle up to rounding but stay separate vertices.
    for (int y = 0; y <= ROWS; y++)
        for (int x = 0; x <= COLUMNS; x++) {
            float u = float(x) / COLUMNS, v = float(y) / ROWS;
            float angle = u * 6.2831853f;
            // The radius bulges with height: 10 at v = 0, 12 at v = 0.5 and back to about 10 at v
            // = 1.
            float radius = 10.0f + 2.0f * std::sin(v * 3.14159265f);
            mesh->AddVertex(SMVector3(radius * std::cos(angle), v * 25.0f, radius * std::sin(angle)));
        }
    for (int y = 0; y < ROWS; y++)
        for (int x = 0; x < COLUMNS; x++) {
            // Index of the cell's first corner in the order the vertices were added, a row being
            // COLUMNS + 1 = 101 long. For x = 2, y = 1 it is 103, and the quad takes 103, 104, 205
            // and 204.
            int32_t a = y * (COLUMNS + 1) + x;
            SMPolygon *quad = mesh->AddQuad(a, a + 1, a + COLUMNS + 2, a + COLUMNS + 1);
            float u = float(x) / COLUMNS, v = float(y) / ROWS, du = 1.0f / COLUMNS, dv = 1.0f / ROWS;
            // The corners go round in the order given to AddQuad, so each pair must match the
            // vertex of the same corner: du goes with the next column, dv with the next row.
            quad->SetUV(0, 0, {u, v});
            quad->SetUV(1, 0, {u + du, v});
            quad->SetUV(2, 0, {u + du, v + dv});
            quad->SetUV(3, 0, {u, v + dv});
            quad->SetMaterial(0, material);
        }
}

// Holds the scene that the save cases write and the folder of files that the load cases read. All
// three files are written by the constructor, so a load case can run alone under a benchmark
// filter.
struct Fixture
{
    SMScene Scene;
    std::filesystem::path Folder;

    Fixture()
    {
        BuildScene(Scene);
        Folder = std::filesystem::temp_directory_path() / "interchange_bench";
        std::filesystem::create_directories(Folder);
        SMSOLHandler sol;
        SMCOBHandler cob;
        SM3DSHandler studio;
        // Stops at the first handler that fails. Without its files the load and reader cases would
        // have nothing to measure, so the whole program ends here.
        if (sol.SaveToFile(File("head.sol").c_str(), &Scene) != SM_OK ||
            cob.SaveToFile(File("head.cob").c_str(), &Scene) != SM_OK ||
            studio.SaveToFile(File("head.3ds").c_str(), &Scene) != SM_OK)
            std::abort();
    }
    ~Fixture() { std::filesystem::remove_all(Folder); }
    std::string File(const char *name) const { return (Folder / name).string(); }
};

// Built on the first call and kept until the program exits, when the destructor removes the
// folder. Save, Load and AssimpRead call it before their loops, which keeps the building out of
// the timings.
Fixture &Data()
{
    static Fixture fixture;
    return fixture;
}

// Writes over the file the fixture made, from the same scene, so the load cases still find a file
// of that scene afterwards.
void Save(benchmark::State &state, SMFileHandler &handler, const char *name)
{
    std::string path = Data().File(name);
    for (auto _ : state) {
        int result = handler.SaveToFile(path.c_str(), &Data().Scene);
        if (result != SM_OK)
            state.SkipWithError("save failed");
    }
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
}

void Load(benchmark::State &state, SMFileHandler &handler, const char *name)
{
    std::string path = Data().File(name);
    for (auto _ : state) {
        // A fresh scene for every iteration, so that meshes don't add up and the count of one mesh
        // holds each time.
        auto scene = std::make_unique<SMScene>();
        if (handler.LoadFromFile(path.c_str(), scene.get()) != SM_OK || scene->GetMeshCount() != 1)
            state.SkipWithError("load failed");
        // Freeing the loaded scene is kept out of the figure; creating the empty one and loading
        // into it are in it.
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
}

void AssimpRead(benchmark::State &state, const char *name)
{
    std::string path = Data().File(name);
    for (auto _ : state) {
        Assimp::Importer importer;
        // Flags of 0 ask for no post-processing steps. The importer owns the returned scene, so
        // the pointer is good only within this iteration.
        const aiScene *scene = importer.ReadFile(path, 0);
        if (scene == nullptr || scene->mNumMeshes == 0)
            state.SkipWithError("assimp failed");
        benchmark::DoNotOptimize(scene);
    }
}

void SaveModelFile(benchmark::State &state)
{
    SMSOLHandler handler;
    Save(state, handler, "head.sol");
}
BENCHMARK(SaveModelFile)->Unit(benchmark::kMillisecond);

void SaveCaligari(benchmark::State &state)
{
    SMCOBHandler handler;
    Save(state, handler, "head.cob");
}
BENCHMARK(SaveCaligari)->Unit(benchmark::kMillisecond);

void Save3DStudio(benchmark::State &state)
{
    SM3DSHandler handler;
    Save(state, handler, "head.3ds");
}
BENCHMARK(Save3DStudio)->Unit(benchmark::kMillisecond);

void LoadModelFile(benchmark::State &state)
{
    SMSOLHandler handler;
    Load(state, handler, "head.sol");
}
BENCHMARK(LoadModelFile)->Unit(benchmark::kMillisecond);

void LoadCaligari(benchmark::State &state)
{
    SMCOBHandler handler;
    Load(state, handler, "head.cob");
}
BENCHMARK(LoadCaligari)->Unit(benchmark::kMillisecond);

void AssimpReadCaligari(benchmark::State &state)
{
    AssimpRead(state, "head.cob");
}
BENCHMARK(AssimpReadCaligari)->Unit(benchmark::kMillisecond);

void Load3DStudio(benchmark::State &state)
{
    SM3DSHandler handler;
    Load(state, handler, "head.3ds");
}
BENCHMARK(Load3DStudio)->Unit(benchmark::kMillisecond);

void AssimpRead3DStudio(benchmark::State &state)
{
    AssimpRead(state, "head.3ds");
}
BENCHMARK(AssimpRead3DStudio)->Unit(benchmark::kMillisecond);

} // namespace

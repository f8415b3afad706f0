// Regenerating the head after one feature point moves, as a drag in a
// photo view does on every mouse move: the point moves, the generator is
// invalidated and the head of the preview's mesh level is rebuilt. An
// interactive drag needs this well under one 60 Hz frame (16 ms) at level 1.
// The template is the synthetic head of the tests (485 vertices, 456
// quadrilaterals, 5 parts); there is no outside peer for this measurement.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smgeometry.h"
#include "smpolygonmesh.h"
#include "smsynthetichead.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Document
{
    Document()
    {
        Folder = std::filesystem::temp_directory_path() / ("smheadbench-" + std::to_string(getpid()));
        std::filesystem::create_directories(Folder);
        Ready = SMInstallSyntheticGeometry(Folder.string() + "/");
        if (Ready)
            Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(3)), nullptr,
                                                    new SMBitmap(640, 480, 32), new SMBitmap(480, 480, 32)));
    }
    ~Document()
    {
        Generator.reset();
        SMGetGeometry().Clear();
        std::filesystem::remove_all(Folder);
    }

    std::filesystem::path Folder;
    bool Ready = false;
    std::unique_ptr<SMBodyGenerator> Generator;
};

void BM_RegenerateHeadAfterPointMove(benchmark::State &state)
{
    Document document;
    if (!document.Generator) {
        state.SkipWithError("synthetic head could not be built");
        return;
    }
    SMBodyGenerator &generator = *document.Generator;
    generator.SetMeshLevel(static_cast<int32_t>(state.range(0)));
    generator.SetPointVisibility(0, 5);
    SMBodyPerimeter *perimeter = generator.GetBody()->FindPart("Mouth")->GetPerimeter(0);
    SMBodyPerimeterVertex *point = perimeter->GetVertex(1);
    generator.GetLevelHead();
    float direction = 1;
    for (auto _ : state) {
        generator.MovePerimeterVertex(0, perimeter, point, SMVector2(0.05f * direction, 0.02f), true);
        direction = -direction;
        generator.Invalidate();
        SMPolygonMesh *head = generator.GetLevelHead();
        benchmark::DoNotOptimize(head->GetVertices());
    }
    state.counters["vertices"] = generator.GetLevelHead()->GetVertexCount();
}
BENCHMARK(BM_RegenerateHeadAfterPointMove)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

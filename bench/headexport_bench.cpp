// Building what leaves the program from the shipped head and the example
// photographs: the composite texture baked at the export sizes, and the
// whole export scene (composite 512, a 3-second sound, its speech script)
// at subdivision levels 0 to 2. There is no outside peer for these.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smscene.h"
#include "smsound.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Built at compile time from the source directory macro, so the data is found whatever directory
// the benchmark runs in.
const std::string HB_DATA = std::string(SM_TEST_SOURCE_DIR) + "/data/";

struct Document
{
    // An early return leaves Generator null, which both benchmarks test before they use the
    // document.
    Document()
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        if (SMGetGeometry().LoadFromFile((HB_DATA + "Data/0.dat").c_str()) != SM_OK)
            return;
        SMBitmap *front = new SMBitmap, *side = new SMBitmap;
        front->LoadFromFile((HB_DATA + "example_front.jpg").c_str());
        side->LoadFromFile((HB_DATA + "example_side.jpg").c_str());
        Generator.reset(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
        if (!Generator)
            return;
        // Maps model units to pixels: 0.34 units cover 600 rows, about 1765 pixels per unit, and y
        // = 0 falls on row 300 + 0.023 * 1765, about 340.6.
        const float scale = 600 / 0.34f, rowAtOrigin = 300 + 0.023f * scale;
        SMBox3 bounds = Generator->GetHeadBounds();
        // The front view mirrors x, so FMax.x gives the left edge: x = 0.05 lands on column 240 -
        // 88.2 = 151.8. The side view below maps z without mirroring, shifted by 0.019.
        Generator->SetHeadBox(0, SMBox2({240 - bounds.FMax.x * scale, rowAtOrigin + bounds.FMin.y * scale},
                                        {240 - bounds.FMin.x * scale, rowAtOrigin + bounds.FMax.y * scale}));
        Generator->SetHeadBox(
            1, SMBox2({240 + (bounds.FMin.z + 0.019f) * scale, rowAtOrigin + bounds.FMin.y * scale},
                      {240 + (bounds.FMax.z + 0.019f) * scale, rowAtOrigin + bounds.FMax.y * scale}));
        // The result is dropped; calling it here keeps its work out of the timed loops.
        Generator->GetHeadMesh();
    }
    ~Document()
    {
        // Members are destroyed only after this body ends, so without the explicit reset the
        // generator would outlive the cleared geometry.
        Generator.reset();
        SMGetGeometry().Clear();
    }

    std::unique_ptr<SMBodyGenerator> Generator;
};

void BM_CompositeTexture(benchmark::State &state)
{
    Document document;
    if (!document.Generator) {
        state.SkipWithError("the shipped head data could not be loaded");
        return;
    }
    int32_t size = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // The composite is freed at the end of each iteration, so its deletion is timed too.
        std::unique_ptr<SMBitmap> composite(document.Generator->CompositeTexture(size));
        benchmark::DoNotOptimize(composite->GetPixels());
    }
}
BENCHMARK(BM_CompositeTexture)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_ExportScene(benchmark::State &state)
{
    Document document;
    if (!document.Generator) {
        state.SkipWithError("the shipped head data could not be loaded");
        return;
    }
    const int rate = 22050;
    // One channel of 16-bit samples: 3 * 22050 samples of 2 bytes make 132300 bytes.
    SMSound sound(1, 16, rate, 3 * rate * 2);
    // A tone of about 175 Hz whose loudness swells and fades every 0.7 seconds. The envelope
    // reaches at most 2, so peaks stay within 24000 and fit 16 bits.
    for (int i = 0; i < 3 * rate; i++)
        sound.SetSample(i, static_cast<int32_t>(std::sin(i * 0.05) * 12000 * (1 + std::sin(i * 0.0004))));
    sound.SetName("speech.wav");
    int32_t level = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<SMScene> scene(document.Generator->CreateExportScene(512, &sound, false, level));
        benchmark::DoNotOptimize(scene->GetChunkCount());
    }
}
BENCHMARK(BM_ExportScene)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

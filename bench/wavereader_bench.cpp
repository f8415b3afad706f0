// The WAVE file source read through its block queue beside a plain buffered
// file read (stdio's fread) of the same bytes with the same piece size: 10
// minutes of 22050 Hz mono 16-bit sound read 1, 360 (a speech frame) and
// 4,096 bytes a call, and in one call. Each run opens the file and reads it
// to the end. Counters: peakMB, the most memory taken through operator new
// during a run (the caller's buffer not counted), which should stay bounded
// by the queue's blocks whatever the file's length and the piece size.
#include "peakmemory.h"
#include "wavefile.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t WAVE_BENCH_RATE = 22050;
constexpr uint32_t WAVE_BENCH_SECONDS = 600;
constexpr uint32_t WAVE_BENCH_DATA_BYTES = WAVE_BENCH_RATE * WAVE_BENCH_SECONDS * 2;
// A canonical WAVE header: the data chunk starts here.
constexpr long WAVE_BENCH_DATA_START = 44;

// The 10-minute file, written once through the WAVE sink into a folder that
// goes when the program ends.
class CBenchWave
{
  public:
    CBenchWave()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wavereader_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        FFolder = pattern;
        const std::string path = FFolder + "/speech.wav";
        SoundFormat format{1, WAVE_BENCH_RATE, 16, 0};
        uint8_t error = 1;
        CWaveFile sink(path.c_str(), true, &error, &format, WAVE_BACKING_FILE);
        if (error != 0)
            return;
        // A noisy tone: the bytes' values do not matter to either reader.
        std::vector<int16_t> second(WAVE_BENCH_RATE);
        uint32_t state = 12345;
        for (uint32_t s = 0; s < WAVE_BENCH_SECONDS; ++s) {
            for (uint32_t i = 0; i < WAVE_BENCH_RATE; ++i) {
                state = state * 1664525u + 1013904223u;
                second[i] = static_cast<int16_t>(static_cast<int32_t>(i % 100) * 200 - 10000 +
                                                 static_cast<int32_t>(state >> 22));
            }
            if (!sink.Write(second.data(), WAVE_BENCH_RATE * 2))
                return;
        }
        if (sink.Close())
            FPath = path;
    }
    ~CBenchWave()
    {
        std::error_code ignored;
        if (!FFolder.empty())
            std::filesystem::remove_all(FFolder, ignored);
    }
    const std::string &Path() const { return FPath; }

  private:
    std::string FFolder;
    std::string FPath;
};

const std::string &WavePath()
{
    static const CBenchWave wave;
    return wave.Path();
}

// The caller's buffer, made before any run is measured.
std::vector<uint8_t> &Buffer()
{
    static std::vector<uint8_t> buffer(WAVE_BENCH_DATA_BYTES);
    return buffer;
}

uint64_t ReadOurs(uint32_t piece)
{
    uint8_t error = 1;
    CWaveFile file(WavePath().c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    if (error != 0)
        return 0;
    uint8_t *out = Buffer().data();
    uint64_t total = 0;
    uint32_t count = 0;
    while (file.Read(out, piece, &count, false) && count > 0) {
        total += count;
        benchmark::DoNotOptimize(out[0]);
    }
    return total;
}

uint64_t ReadPlainFile(uint32_t piece)
{
    std::FILE *file = std::fopen(WavePath().c_str(), "rb");
    if (file == nullptr)
        return 0;
    uint64_t total = 0;
    if (std::fseek(file, WAVE_BENCH_DATA_START, SEEK_SET) == 0) {
        uint8_t *out = Buffer().data();
        size_t count = 0;
        while ((count = std::fread(out, 1, piece, file)) > 0) {
            total += count;
            benchmark::DoNotOptimize(out[0]);
        }
    }
    std::fclose(file);
    return total;
}

void BM_WaveRead(benchmark::State &state, uint64_t (*reader)(uint32_t), uint32_t piece)
{
    if (WavePath().empty()) {
        state.SkipWithError("cannot write the 10-minute WAVE file");
        return;
    }
    Buffer();
    double peak = 0;
    for (auto _ : state) {
        const CPeakMeter meter;
        const uint64_t total = reader(piece);
        peak = std::max(peak, meter.Megabytes());
        if (total != WAVE_BENCH_DATA_BYTES) {
            state.SkipWithError("the reader did not deliver the whole data chunk");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WAVE_BENCH_DATA_BYTES);
    state.counters["peakMB"] = peak;
}

const struct
{
    const char *Name;
    uint32_t Piece;
} WAVE_BENCH_PIECES[] = {{"1", 1}, {"360", 360}, {"4096", 4096}, {"whole", WAVE_BENCH_DATA_BYTES}};

const bool WAVE_BENCH_REGISTERED = [] {
    for (const auto &piece : WAVE_BENCH_PIECES) {
        const std::string name = std::string("BM_WaveRead/") + piece.Name;
        benchmark::RegisterBenchmark((name + "/Ours").c_str(), BM_WaveRead, ReadOurs, piece.Piece)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/PlainFile").c_str(), BM_WaveRead, ReadPlainFile, piece.Piece)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

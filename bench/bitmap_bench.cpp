// Bitmap depth conversion, resampling, flips and pixel-by-pixel writes on a
// photograph-sized bitmap. A plain copy of the same bytes stands beside them
// as the floor.
#include "smbitmap.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times SMBitmap operations on one generated 1024 x 768 picture. MakePicture builds the source
// before each timed loop starts. The cases that change depth or size work on a fresh copy taken
// with the timer paused, while the flips and the alpha writes reuse one bitmap, whose size and
// depth they leave alone. The cases report pixels as their items, so that rates at different
// depths can be set side by side.
constexpr int SMBITMAP_BENCH_WIDTH = 1024;
constexpr int SMBITMAP_BENCH_HEIGHT = 768;

// Mixes x and y so that neighbouring pixels differ: at x = 1, y = 2 the value is 9 << 8 ^ 27,
// which is 0x91B, the shift binding before the exclusive or. The largest x * 7 + y is 7928, so the
// value fits in 24 bits.
SMBitmap MakePicture(int bits)
{
    SMBitmap bitmap(SMBITMAP_BENCH_WIDTH, SMBITMAP_BENCH_HEIGHT, bits);
    for (int y = 0; y < SMBITMAP_BENCH_HEIGHT; ++y)
        for (int x = 0; x < SMBITMAP_BENCH_WIDTH; ++x)
            bitmap.SetPixel(x, y, uint32_t(x * 7 + y) << 8 ^ uint32_t(y * 13 + x));
    return bitmap;
}

void Convert(benchmark::State &state, int from, int to)
{
    const SMBitmap source = MakePicture(from);
    for (auto _ : state) {
        // SetBitsPerPixel works in place, so each pass needs a copy still at the source depth; a
        // reused bitmap would already be at the target depth on the second pass. The pause keeps
        // the copying out of the figure.
        state.PauseTiming();
        SMBitmap bitmap(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bitmap.SetBitsPerPixel(to));
        benchmark::DoNotOptimize(bitmap.GetPixels());
    }
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT);
}

void BM_Convert24To32(benchmark::State &state)
{
    Convert(state, 24, 32);
}
void BM_Convert32To24(benchmark::State &state)
{
    Convert(state, 32, 24);
}
void BM_Convert32To8(benchmark::State &state)
{
    Convert(state, 32, 8);
}
void BM_Convert8To24(benchmark::State &state)
{
    Convert(state, 8, 24);
}

void BM_ConvertPalette8To32(benchmark::State &state)
{
    std::vector<uint8_t> palette(256 * 4);
    for (int i = 0; i < 256; ++i) {
        // The fourth byte of each entry stays zero. Entry 100 becomes 100, 155 and 44, since 300
        // wraps in a byte.
        palette[size_t(i) * 4] = uint8_t(i);
        palette[size_t(i) * 4 + 1] = uint8_t(255 - i);
        palette[size_t(i) * 4 + 2] = uint8_t(i * 3);
    }
    const SMBitmap source = MakePicture(8);
    for (auto _ : state) {
        state.PauseTiming();
        SMBitmap bitmap(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bitmap.SetBitsPerPixel(32, palette.data(), 4));
    }
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT);
}

void BM_ResizeHalf32(benchmark::State &state)
{
    const SMBitmap source = MakePicture(32);
    for (auto _ : state) {
        state.PauseTiming();
        SMBitmap bitmap(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bitmap.Resize(SMBITMAP_BENCH_WIDTH / 2, SMBITMAP_BENCH_HEIGHT / 2));
    }
    // Counts the pixels of the result, 512 x 384 = 196608 a pass, not those of the source. The
    // divisor follows from halving both sides and has to change with the target size.
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT / 4);
}

// Flips in place, each flipping back what the previous one did; a bottom-up
// Targa file goes through the vertical one on every load.
void Flip(benchmark::State &state, int bits, bool vertical)
{
    SMBitmap bitmap = MakePicture(bits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vertical ? bitmap.FlipVertical() : bitmap.FlipHorizontal());
        // Makes the compiler treat memory as read here, so that the flipped pixels must really be
        // written in every pass.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT);
}

void BM_FlipVertical32(benchmark::State &state)
{
    Flip(state, 32, true);
}
void BM_FlipVertical24(benchmark::State &state)
{
    Flip(state, 24, true);
}
void BM_FlipHorizontal32(benchmark::State &state)
{
    Flip(state, 32, false);
}
void BM_FlipHorizontal24(benchmark::State &state)
{
    Flip(state, 24, false);
}

// Every pixel through SetPixelAlpha, as the composite gives the photograph
// its opacity: the per-pixel road, which keeps no change count (one per
// write took it from about 1.4 to 2.1 ms here).
void BM_SetPixelAlpha32(benchmark::State &state)
{
    SMBitmap bitmap = MakePicture(32);
    // Goes up by one a pass and wraps from 255 to 0, so that no pass writes the alpha its
    // predecessor left.
    uint8_t alpha = 0;
    for (auto _ : state) {
        ++alpha;
        for (int y = 0; y < SMBITMAP_BENCH_HEIGHT; ++y)
            for (int x = 0; x < SMBITMAP_BENCH_WIDTH; ++x)
                bitmap.SetPixelAlpha(x, y, alpha);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT);
}

// The floor: moving the 32-bit picture's bytes once.
void BM_PlainCopy32(benchmark::State &state)
{
    const SMBitmap source = MakePicture(32);
    // Its size is also the length of the copy: 1024 x 768 x 4 = 3145728 bytes, which relies on the
    // source being made at 32 bits.
    std::vector<uint8_t> target(size_t(SMBITMAP_BENCH_WIDTH) * SMBITMAP_BENCH_HEIGHT * 4);
    for (auto _ : state) {
        std::memcpy(target.data(), source.GetPixels(), target.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SMBITMAP_BENCH_WIDTH * SMBITMAP_BENCH_HEIGHT);
}

} // namespace

BENCHMARK(BM_Convert24To32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert32To24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert32To8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert8To24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertPalette8To32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeHalf32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlipVertical32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlipVertical24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlipHorizontal32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlipHorizontal24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixelAlpha32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy32)->Unit(benchmark::kMicrosecond);

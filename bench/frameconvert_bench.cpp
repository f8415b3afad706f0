// The frame blitter's conversion of a 1024 x 768 frame of 32-bit pixels to
// 8-bit (dithered cube), 16-bit (5-5-5, dithered) and 24-bit pixels, beside
// QImage::convertToFormat to the nearest Qt formats (Indexed8 with the same
// 216-colour table and ordered dither, RGB555, RGB888).

#include "frameblitter.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <vector>

namespace {

constexpr int FRAME_WIDTH = 1024;
constexpr int FRAME_HEIGHT = 768;

const std::vector<uint32_t> &Frame()
{
    static const std::vector<uint32_t> frame = [] {
        std::vector<uint32_t> f(size_t(FRAME_WIDTH) * FRAME_HEIGHT);
        // The fixed seed gives the same noise in every run, and both benchmarks read this one
        // static frame.
        uint32_t seed = 12345;
        for (size_t i = 0; i < f.size(); ++i) {
            // A smooth picture with some noise, like a shaded head.
            seed = seed * 1664525u + 1013904223u;
            const uint32_t x = uint32_t(i % FRAME_WIDTH), y = uint32_t(i / FRAME_WIDTH);
            // Red is x / 4 plus 0 to 7 of noise from the seed's top three bits, and the mask wraps
            // it: 255 + 7 = 262 becomes 6. Green ends at 767 / 3 = 255, blue at 1790 / 7 = 255,
            // and the top byte stays 0.
            f[i] = ((x / 4 + (seed >> 29)) & 255) << 16 | ((y / 3) & 255) << 8 | ((x + y) / 7 & 255);
        }
        return f;
    }();
    return frame;
}

void BM_BlitterConvert(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    CFrameBlitter blitter;
    blitter.SetDitherModes(2, 1);
    // Rounds the row up to a multiple of 4 bytes. The three depths give 1024, 2048 and 3072 bytes,
    // which need no padding; a width of 1022 at 24 bits would go from 3066 to 3068.
    const int pitch = ((FRAME_WIDTH * bits / 8) + 3) & ~3;
    std::vector<uint8_t> out(size_t(pitch) * FRAME_HEIGHT + 16);
    blitter.SetTarget(bits, bits == 16 ? 0x7C00 : 0xFF0000, bits == 16 ? 0x03E0 : 0xFF00,
                      bits == 16 ? 0x1F : 0xFF, 0, out.data(), pitch, 0, 0);
    const std::vector<uint32_t> &frame = Frame();
    for (auto _ : state) {
        for (int y = 0; y < FRAME_HEIGHT; ++y)
            blitter.ConvertRow(y, 0, FRAME_WIDTH, 0xFFFFFFFFu, frame.data() + size_t(y) * FRAME_WIDTH,
                               out.data() + size_t(y) * pitch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
BENCHMARK(BM_BlitterConvert)->Arg(8)->Arg(16)->Arg(24)->ArgName("bits")->Unit(benchmark::kMillisecond);

void BM_QImageConvert(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    // The image wraps the frame's memory without a copy, which works because the static frame
    // outlives it.
    const QImage source(reinterpret_cast<const uchar *>(Frame().data()), FRAME_WIDTH, FRAME_HEIGHT,
                        FRAME_WIDTH * 4, QImage::Format_RGB32);
    QList<QRgb> cube;
    // Entry 36r + 6g + b holds the colour (51r, 51g, 51b) for levels 0 to 5: entry 43 is (51, 51,
    // 51) and entry 215 is white.
    for (int i = 0; i < 216; ++i)
        cube.append(qRgb(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)));
    for (auto _ : state) {
        // The converted image is allocated anew in each pass and that counts in the time, while
        // BM_BlitterConvert writes into one buffer made before its loop.
        QImage converted;
        if (bits == 8)
            converted = source.convertToFormat(QImage::Format_Indexed8, cube, Qt::OrderedDither);
        else
            converted = source.convertToFormat(bits == 16 ? QImage::Format_RGB555 : QImage::Format_RGB888,
                                               Qt::OrderedDither);
        benchmark::DoNotOptimize(converted.constBits());
    }
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
BENCHMARK(BM_QImageConvert)->Arg(8)->Arg(16)->Arg(24)->ArgName("bits")->Unit(benchmark::kMillisecond);

} // namespace

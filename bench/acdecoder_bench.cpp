// TB transform decoding beside libopus decoding the same duration at the same
// bit rate and channel count: speed as a multiple of real time (counter
// "xRealTime"). Opus has no 11.025 or 22.05 kHz mode, so its 12 and 24 kHz
// modes stand in for those rates. The TB frames carry random indices (there is
// no encoder yet); decoding work does not depend on what the indices say.
#include "acdecoder.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// One row pairs a TB set-up with its Opus counterpart. Only Key reaches IniDecAc, so Rate and
// Channels have to agree with what that key selects: Rate turns samples into seconds and Channels
// sizes the output buffer.
struct BenchVariant
{
    const char *Name;
    uint32_t Key;
    int Rate;
    int OpusRate;
    int Channels;
    int BitRate;
};

// Both benchmarks use bench.range(0) as the row number, so a row added here runs only once the
// DenseRange bounds at the registrations grow with it.
const BenchVariant BENCH_VARIANTS[] = {
    {"TBS48", 0x32224, 22050, 24000, 2, 48062}, {"TB24", 0x12224, 22050, 24000, 1, 24031},
    {"TBS20", 0x31110, 11025, 12000, 2, 20000}, {"TB10", 0x11110, 11025, 12000, 1, 10000},
    {"TB08", 0x18080, 8000, 8000, 1, 8000},
};

constexpr double BENCH_SECONDS = 10.0;
constexpr int BENCH_RING_FRAMES = 64;

// A ring of frames whose fields are random, of every window type but 15.
std::vector<uint8_t> RandomFrames(const AcDecoder &state)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes;
    int bit = 0;
    // Appends the low width bits of value, lowest first. bit is the next free position in the last
    // byte, and a new byte starts when it is 0: from empty, write(6, 4) gives 0x06 and write(5, 3)
    // then makes it 0x56.
    auto write = [&](uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            if (bit == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() = static_cast<uint8_t>(bytes.back() | (1u << bit));
            bit = (bit + 1) & 7;
        }
    };
    const int types[] = {0, 0, 0, 1, 2, 3, 0, 6, 8, 5};
    for (int f = 0; f < BENCH_RING_FRAMES; ++f) {
        int type = types[f % 10];
        int cls = AcClassOfType(type);
        write(static_cast<uint32_t>(type), 4);
        // Field 0 is the 4-bit type written just above, so the random fields start at 1.
        for (int i = 1; i < state.Fields.Count[cls]; ++i) {
            int width = state.Fields.Widths[cls][i];
            // The mask cuts the draw to the field, 31 for a width of 5; the shift needs widths
            // below 32.
            write(static_cast<uint32_t>(random()) & ((1u << width) - 1), width);
        }
    }
    return bytes;
}

void BM_AcDecode(benchmark::State &bench)
{
    const BenchVariant &v = BENCH_VARIANTS[bench.range(0)];
    bench.SetLabel(v.Name);
    AcDecoder *decoder = nullptr;
    if (IniDecAc(&decoder, v.Key) != 0) {
        // SkipWithError does not leave the function, so the return is what keeps the timed loop
        // from running.
        bench.SkipWithError("set-up failed");
        FreeAcDecoder(&decoder);
        return;
    }
    std::vector<uint8_t> ring = RandomFrames(*decoder);
    int n = decoder->Geometry.N;
    int frames = static_cast<int>(std::ceil(BENCH_SECONDS * v.Rate / n));
    std::vector<int16_t> samples(static_cast<size_t>(n * v.Channels));
    // The read position lives outside the timed loop, so decoding carries on through the ring from
    // one iteration to the next.
    uint32_t byte = 0, bit = 0;
    for (auto _ : bench) {
        for (int f = 0; f < frames; ++f)
            DecodeAcFrame(decoder, ring.data(), static_cast<uint32_t>(ring.size()), &byte, &bit,
                          samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
    // The duration comes from the whole frames decoded, not from BENCH_SECONDS, because the frame
    // count was rounded up. The flag multiplies it by the iterations and divides by the elapsed
    // time: 10 s of sound decoded in 5 ms reads 2000.
    bench.counters["xRealTime"] = benchmark::Counter(static_cast<double>(frames) * n / v.Rate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    FreeAcDecoder(&decoder);
}

void BM_OpusDecode(benchmark::State &bench)
{
    const BenchVariant &v = BENCH_VARIANTS[bench.range(0)];
    bench.SetLabel(v.Name);
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(v.OpusRate, v.Channels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK) {
        bench.SkipWithError("opus encoder");
        return;
    }
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(v.BitRate));
    // Samples per channel in 20 ms: 480 at 24 kHz, 160 at 8 kHz.
    int frameSize = v.OpusRate / 50;
    int frames = static_cast<int>(std::ceil(BENCH_SECONDS * 50));
    // Tones and noise, coded once outside the timed loop.
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0.0, 1500.0);
    std::vector<int16_t> pcm(static_cast<size_t>(frameSize * v.Channels));
    std::vector<std::vector<uint8_t>> packets;
    // Runs on across frames, so the tones have no jump where one packet ends and the next begins.
    long t = 0;
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < frameSize; ++i, ++t) {
            // The tones peak at 9000 together, which leaves the noise more than 15 standard
            // deviations before the cast to 16 bits would overflow.
            double s = 6000.0 * std::sin(2.0 * M_PI * 220.0 * t / v.OpusRate) +
                       3000.0 * std::sin(2.0 * M_PI * 1330.0 * t / v.OpusRate) + noise(random);
            for (int c = 0; c < v.Channels; ++c)
                pcm[static_cast<size_t>(i * v.Channels + c)] = static_cast<int16_t>(c == 0 ? s : 0.8 * s);
        }
        std::vector<uint8_t> packet(4000);
        int length = opus_encode(encoder, pcm.data(), frameSize, packet.data(),
                                 static_cast<opus_int32>(packet.size()));
        packet.resize(static_cast<size_t>(std::max(length, 0)));
        packets.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    OpusDecoder *decoder = opus_decoder_create(v.OpusRate, v.Channels, &error);
    std::vector<int16_t> out(static_cast<size_t>(frameSize * v.Channels));
    long decoded = 0;
    for (auto _ : bench) {
        for (const std::vector<uint8_t> &packet : packets)
            decoded += opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), out.data(),
                                   frameSize, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // opus_decode returns samples per channel or a negative error code, so a failed call breaks
    // the sum. At 24 kHz an iteration must add 500 * 480 = 240,000.
    if (decoded != static_cast<long>(bench.iterations()) * frames * frameSize)
        bench.SkipWithError("opus decoding failed");
    bench.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(frames) / 50.0, benchmark::Counter::kIsIterationInvariantRate);
    opus_decoder_destroy(decoder);
}

} // namespace

BENCHMARK(BM_AcDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The sample compressor (the sound compression method's flags, qualities 50
// and 100) beside FLAC at level 5 on generated sounds that are not in the
// tests: a speech-like voice (a gliding pitch through moving resonances,
// with hiss between phrases) and music (decaying chords of harmonic notes),
// mono at 22050 Hz and stereo at 44100 Hz. Counters: ratio (compressed /
// original bytes) and bytes per second of original sound.
#include "samplecompressor.h"

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Sound
{
    uint32_t Channels, Rate;
    std::vector<int16_t> Samples; // interleaved
};

int16_t Clip(double v)
{
    return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

Sound Speech()
{
    Sound s{1, 22050, {}};
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    const uint32_t n = 22050 * 20;
    double phase = 0.0, low = 0.0, band = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = double(i) / s.Rate;
        const double phrase = std::fmod(t, 2.5);
        const bool voiced = phrase < 1.8;
        const double pitch = 110.0 + 30.0 * std::sin(t * 1.7) + 15.0 * std::sin(t * 5.3);
        phase += pitch / s.Rate;
        phase -= std::floor(phase);
        // A pulse train through a moving two-pole resonance gives the vowels.
        const double source = voiced ? (phase < 0.05 ? 1.0 : 0.0) - 0.05 : 0.02 * noise(random);
        const double f = 2.0 * std::sin(M_PI * (500.0 + 400.0 * std::sin(t * 3.1)) / s.Rate);
        low += f * band;
        band += f * (source * 8.0 - low - 0.15 * band);
        const double envelope = voiced ? std::sin(M_PI * phrase / 1.8) : 0.3;
        s.Samples.push_back(Clip(2500.0 * envelope * band + 40.0 * noise(random)));
    }
    return s;
}

Sound Music()
{
    Sound s{2, 44100, {}};
    std::mt19937 random(29);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double chords[4][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    const uint32_t n = 44100 * 10;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = double(i) / s.Rate;
        const int chord = int(t / 0.75) % 4;
        const double since = std::fmod(t, 0.75);
        double left = 0.0, right = 0.0;
        for (int k = 0; k < 3; ++k)
            for (int h = 1; h <= 6; ++h) {
                const double v =
                    std::sin(2.0 * M_PI * chords[chord][k] * h * t) / (h * h) * std::exp(-since * (2.0 + h));
                left += v * (1.0 - 0.25 * k);
                right += v * (0.5 + 0.25 * k);
            }
        s.Samples.push_back(Clip(6000.0 * left + 20.0 * noise(random)));
        s.Samples.push_back(Clip(6000.0 * right + 20.0 * noise(random)));
    }
    return s;
}

const Sound &Material(int64_t which)
{
    static const Sound speech = Speech();
    static const Sound music = Music();
    return which == 0 ? speech : music;
}

void Report(benchmark::State &state, const Sound &sound, size_t compressed)
{
    const double original = 2.0 * double(sound.Samples.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original));
    state.counters["ratio"] = double(compressed) / original;
}

// Arguments: material (0 speech, 1 music), quality, samples per call
// (262144 as the WAVE front end hands them over; 4096 gives one block at a
// time). Whole blocks of a call are coded on several threads: times are
// wall-clock times, and the CPU column is that of the whole process, the
// work of every thread.
void BM_OursEncode(benchmark::State &state)
{
    const Sound &sound = Material(state.range(0));
    const size_t piece = static_cast<size_t>(state.range(2));
    size_t size = 0;
    for (auto _ : state) {
        CSampleCompressor compressor;
        compressor.InitEncoder(SC_SOUND_FLAGS, static_cast<uint32_t>(state.range(1)));
        size = 0;
        for (size_t at = 0; at < sound.Samples.size(); at += piece) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, sound.Samples.size() - at));
            compressor.Compress(sound.Samples.data() + at, n);
            size += compressor.GetOutputSize();
        }
        compressor.Finish();
        size += compressor.GetOutputSize();
    }
    Report(state, sound, size);
}

std::vector<uint8_t> OursEncode(const Sound &sound, uint32_t quality)
{
    std::vector<uint8_t> out;
    CSampleCompressor compressor;
    compressor.InitEncoder(SC_SOUND_FLAGS, quality);
    compressor.Compress(sound.Samples.data(), static_cast<uint32_t>(sound.Samples.size()));
    out.assign(compressor.GetOutput(), compressor.GetOutput() + compressor.GetOutputSize());
    compressor.Finish();
    out.insert(out.end(), compressor.GetOutput(), compressor.GetOutput() + compressor.GetOutputSize());
    return out;
}

void BM_OursDecode(benchmark::State &state)
{
    const Sound &sound = Material(state.range(0));
    const std::vector<uint8_t> packed = OursEncode(sound, static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        CSampleCompressor decoder;
        decoder.InitDecoder();
        if (decoder.Decompress(packed.data(), static_cast<uint32_t>(packed.size())) != SC_FINISHED)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(decoder.GetDecoded());
    }
    Report(state, sound, packed.size());
}

FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder *, const FLAC__byte[], size_t bytes,
                                         uint32_t, uint32_t, void *data)
{
    *static_cast<size_t *>(data) += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Argument: material (0 speech, 1 music).
void BM_FlacEncode(benchmark::State &state)
{
    const Sound &sound = Material(state.range(0));
    std::vector<FLAC__int32> wide(sound.Samples.begin(), sound.Samples.end());
    size_t size = 0;
    for (auto _ : state) {
        size = 0;
        FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels(encoder, sound.Channels);
        FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
        FLAC__stream_encoder_set_sample_rate(encoder, sound.Rate);
        FLAC__stream_encoder_set_compression_level(encoder, 5);
        FLAC__stream_encoder_init_stream(encoder, FlacWrite, nullptr, nullptr, nullptr, &size);
        const uint32_t frames = static_cast<uint32_t>(wide.size() / sound.Channels);
        FLAC__stream_encoder_process_interleaved(encoder, wide.data(), frames);
        FLAC__stream_encoder_finish(encoder);
        FLAC__stream_encoder_delete(encoder);
    }
    Report(state, sound, size);
}

} // namespace

BENCHMARK(BM_OursEncode)
    ->ArgsProduct({{0, 1}, {50, 100}, {262144, 4096}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacEncode)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecode)
    ->Args({0, 50})
    ->Args({0, 100})
    ->Args({1, 50})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond);

// TB transform coding beside libopus at the same bit rate and channel count:
// encoding and decoding speed as a multiple of real time (counter
// "xRealTime", on made-up speech-like and music-like signals), and two quality
// figures of a whole round trip on the trainer's held-out material (LibriVox
// speech and music on notes the trainer never saw): segmental SNR ("SegSNR",
// dB) and log-spectral distance ("LSD", dB). The material is made at bench
// time by tools/actrain/make_material.sh (heldout mode, needs sox and
// pocketsphinx-testdata) into $AC_BENCH_MATERIAL or a temporary folder. Opus
// has no 11.025 or 22.05 kHz mode; it codes the same material made at its 12
// and 24 kHz rates instead, each codec measured against its own input. Stereo
// variants get the material on the left and a mix of it with a later part of
// itself on the right.
#include "accodec.h"
#include "acdecoder.h"
#include "acencoder.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// One TB variant and the Opus set-up it is compared with.
struct BenchVariant
{
    const char *Name;
    // Position in AC_CODEC_TABLE, which is separate from the row's position in the table below.
    int Index;
    int Rate;
    // A rate Opus accepts; the same as Rate only where Opus supports that one.
    int OpusRate;
    int Channels;
    // Bits per second for all channels together. Only the Opus encoder is given it; the TB codec
    // is chosen by Index alone.
    int BitRate;
};

// The benchmarks pick a row by their argument, 0 to 4, so a row added here also needs the ranges
// at the end widened.
const BenchVariant BENCH_VARIANTS[] = {
    {"TBS48", 0, 22050, 24000, 2, 48062}, {"TB24", 1, 22050, 24000, 1, 24031},
    {"TBS20", 2, 11025, 12000, 2, 20000}, {"TB10", 3, 11025, 12000, 1, 10000},
    {"TB08", 4, 8000, 8000, 1, 8000},
};

// Length of the made-up signal for the speed loops; the quality figures use the held-out material
// instead.
constexpr double BENCH_SECONDS = 6.0;

// Interleaved 16-bit material of the given kind (0 speech-like, 1 music-like).
std::vector<int16_t> Material(int kind, int rate, int channels, double seconds)
{
    size_t count = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> out(count * static_cast<size_t>(channels));
    // Fixed seeds make each run code the same samples, so timings can be compared between runs.
    std::mt19937 random(kind == 0 ? 101u : 202u);
    std::normal_distribution<double> noise(0.0, 1.0);
    double y1[3] = {}, y2[3] = {};
    double phase = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        double left = 0.0, right = 0.0;
        if (kind == 0) {
            // Glottal buzz through three resonances that move, 0.3 s pauses every 1.5 s.
            double f0 = 110.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
            // The phase adds up fractions of a pitch period, and a pulse fires when it passes 1.
            // Adding up keeps the pulse spacing smooth while f0 moves between 80 and 140 Hz. At
            // 110 Hz and a rate of 8000 a sample adds 0.01375, which makes a pulse about every 73
            // samples.
            phase += f0 / rate;
            double excitation = phase >= 1.0 ? 1.0 : 0.0;
            // Subtracting 1 rather than setting 0 keeps the remainder, so the pitch does not
            // drift.
            if (phase >= 1.0)
                phase -= 1.0;
            double formants[3] = {500.0 + 250.0 * std::sin(2.0 * M_PI * 1.3 * t),
                                  1500.0 + 600.0 * std::sin(2.0 * M_PI * 0.9 * t), 2500.0};
            double s = 0.0;
            for (int k = 0; k < 3; ++k) {
                // Keeps a resonance below half the sample rate. At 8000 Hz the cap is 3600, above
                // the highest formant of 2500, so it changes nothing at the rates in the table.
                double f = std::min(formants[k], 0.45 * rate);
                // Each resonance is a two-pole filter about 80 Hz wide. The pole radius r stays
                // below 1, so the ringing dies away; at 8000 Hz it is about 0.969.
                double r = std::exp(-M_PI * 80.0 / rate);
                double a1 = 2.0 * r * std::cos(2.0 * M_PI * f / rate), a2 = -r * r;
                double y = excitation * 3000.0 + a1 * y1[k] + a2 * y2[k];
                // The older value must be saved before y1 is overwritten, as the next sample needs
                // both.
                y2[k] = y1[k];
                y1[k] = y;
                s += y / (k + 1);
            }
            // The last 0.3 s of each 1.5 s is faint noise instead of digital zero. The filters
            // keep running underneath, so speech resumes without a restart.
            bool pause = std::fmod(t, 1.5) > 1.2;
            left = right = pause ? 20.0 * noise(random) : s * 0.5;
        } else {
            // A plucked note every 0.25 s over a sustained chord and soft noise.
            const double notes[] = {261.6, 329.6, 392.0, 523.3, 440.0, 349.2};
            // At t = 0.6 s the note began 0.1 s ago and is number 2, 392.0 Hz; the six notes
            // repeat every 1.5 s.
            double since = std::fmod(t, 0.25);
            int note = static_cast<int>(t / 0.25) % 6;
            double pluck = 0.0;
            for (int h = 1; h <= 6; ++h)
                pluck += std::sin(2.0 * M_PI * notes[note] * h * t) / h;
            // The decay brings a note down to exp(-3), about 5 percent, by the time the next one
            // starts.
            pluck *= 5000.0 * std::exp(-since * 12.0);
            double chord = 1200.0 * (std::sin(2.0 * M_PI * 196.0 * t) + std::sin(2.0 * M_PI * 246.9 * t) +
                                     std::sin(2.0 * M_PI * 293.7 * t));
            // Both channels share this noise and differ only in how loud the note and the chord
            // are.
            double n = 150.0 * noise(random);
            left = pluck * 0.8 + chord + n;
            right = pluck * 0.4 + chord * 0.9 + n;
        }
        // Mono takes the mean of the two sides. Values are clamped before they are narrowed, since
        // a peak beyond 16 bits would otherwise change sign.
        if (channels == 1) {
            out[i] = static_cast<int16_t>(std::clamp(std::lrint(0.5 * (left + right)), -32767L, 32767L));
        } else {
            out[2 * i] = static_cast<int16_t>(std::clamp(std::lrint(left), -32767L, 32767L));
            out[2 * i + 1] = static_cast<int16_t>(std::clamp(std::lrint(right), -32767L, 32767L));
        }
    }
    return out;
}

// Segmental SNR (20 ms segments, each clipped to -10..35 dB, silent segments
// skipped) and log-spectral distance (256-point Hann segments) of a channel.
void Quality(const std::vector<int16_t> &ref, const std::vector<int16_t> &out, size_t offset, int rate,
             int channels, double *segSnr, double *lsd)
{
    // Samples per channel, not values in the vector.
    size_t frames = ref.size() / static_cast<size_t>(channels);
    // Whole samples only: 22050 Hz gives 441, and 11025 Hz gives 220 instead of 220.5.
    size_t segment = static_cast<size_t>(rate / 50);
    // The sums run over the segments of all channels, so a stereo figure is one mean over both
    // sides.
    double snrSum = 0.0, lsdSum = 0.0;
    int snrCount = 0, lsdCount = 0;
    for (int c = 0; c < channels; ++c) {
        auto r = [&](size_t i) { return static_cast<double>(ref[i * static_cast<size_t>(channels) + c]); };
        // Reads the decoded signal shifted by the codec's delay, given in samples per channel, so
        // that sample i matches sample i of the reference. Past the end it reads as silence.
        auto o = [&](size_t i) {
            size_t j = (i + offset) * static_cast<size_t>(channels) + static_cast<size_t>(c);
            return j < out.size() ? static_cast<double>(out[j]) : 0.0;
        };
        // Only full segments count; a shorter rest at the end is left out.
        for (size_t s = 0; s + segment <= frames; s += segment) {
            double signal = 0.0, error = 0.0;
            for (size_t i = s; i < s + segment; ++i) {
                signal += r(i) * r(i);
                error += (r(i) - o(i)) * (r(i) - o(i));
            }
            // Skips segments whose reference level is below an RMS of 100, where the ratio would
            // say little about audible quality.
            if (signal < segment * 100.0 * 100.0)
                continue;
            // The small term avoids a division by zero when the segment comes back exact; such a
            // segment counts as 35 dB. The mean is taken over decibels, so loud segments don't
            // outweigh quiet ones.
            snrSum += std::clamp(10.0 * std::log10(signal / (error + 1e-9)), -10.0, 35.0);
            ++snrCount;
        }
        const size_t n = 256;
        // Built on the first call and shared by all later ones. Bin k has its cosine in row 2k and
        // its sine in row 2k + 1, so rows 0 and 1 stay zero and bin 127 ends in row 255.
        static const std::vector<double> basis = [] {
            // Hann-windowed cosines and sines of bins 1 .. n/2 - 1.
            std::vector<double> t(n * n);
            for (size_t k = 1; k < n / 2; ++k)
                for (size_t i = 0; i < n; ++i) {
                    double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
                    double a = -2.0 * M_PI * k * i / n;
                    t[(2 * k) * n + i] = w * std::cos(a);
                    t[(2 * k + 1) * n + i] = w * std::sin(a);
                }
            return t;
        }();
        std::vector<double> a(n), b(n);
        for (size_t s = 0; s + n <= frames; s += n) {
            double energy = 0.0;
            for (size_t i = 0; i < n; ++i) {
                a[i] = r(s + i);
                b[i] = o(s + i);
                energy += a[i] * a[i];
            }
            // The test looks at the reference only, so a segment the codec silenced still counts
            // against it.
            if (energy < n * 100.0 * 100.0)
                continue;
            double sum = 0.0;
            for (size_t k = 1; k < n / 2; ++k) {
                const double *cosine = &basis[(2 * k) * n], *sine = &basis[(2 * k + 1) * n];
                double ar = 0.0, ai = 0.0, br = 0.0, bi = 0.0;
                for (size_t i = 0; i < n; ++i) {
                    ar += a[i] * cosine[i];
                    ai += a[i] * sine[i];
                    br += b[i] * cosine[i];
                    bi += b[i] * sine[i];
                }
                // Difference of the two power spectra in dB at one bin. The 1.0 on both sides
                // keeps the logarithm finite for an empty bin and mutes differences far below
                // audible level.
                double d = 10.0 * std::log10((ar * ar + ai * ai + 1.0) / (br * br + bi * bi + 1.0));
                sum += d * d;
            }
            // Root mean square over the 127 bins used; the figure returned is the mean of these
            // per segment.
            lsdSum += std::sqrt(sum / (n / 2 - 1));
            ++lsdCount;
        }
    }
    *segSnr = snrCount > 0 ? snrSum / snrCount : 0.0;
    *lsd = lsdCount > 0 ? lsdSum / lsdCount : 0.0;
}

// Whole round trip through the TB encoder and decoder; the output is the
// input two frames later.
std::vector<int16_t> AcRoundTrip(const BenchVariant &v, const std::vector<int16_t> &pcm, size_t *offset)
{
    const AcCodecEntry &entry = AC_CODEC_TABLE[v.Index];
    int n = entry.GetFrameLength();
    // The frame length counts samples per channel, the buffers hold the values of all channels.
    size_t frameValues = static_cast<size_t>(n * v.Channels);
    CodecHandle *encoder = nullptr, *decoder = nullptr;
    entry.EncodeInit(&encoder);
    entry.DecodeInit(&decoder);
    std::vector<int16_t> in(frameValues), out(frameValues), result;
    std::vector<uint8_t> bits(AC_RECORD_BYTES);
    // Rounds up to whole frames and adds two, which push the delayed end of the signal out of the
    // decoder. With 1000 values and frames of 320 that is 4 + 2 = 6 frames.
    size_t frames = (pcm.size() + frameValues - 1) / frameValues + 2;
    for (size_t f = 0; f < frames; ++f) {
        // Clearing first pads the last partial frame and the two extra ones with silence.
        std::fill(in.begin(), in.end(), int16_t{0});
        for (size_t i = 0; i < frameValues && f * frameValues + i < pcm.size(); ++i)
            in[i] = pcm[f * frameValues + i];
        // The same record buffer serves both calls: the encoder fills it and the decoder reads it
        // before the next frame overwrites it.
        CodecFrame frame{in.data(), 0, bits.data(), static_cast<uint16_t>(AC_RECORD_BYTES), 0, 0, 0, 0};
        entry.Encode(encoder, &frame);
        CodecFrame back{out.data(), 0, bits.data(), static_cast<uint16_t>(AC_RECORD_BYTES), 0, 0, 0, 0};
        entry.Decode(decoder, &back);
        result.insert(result.end(), out.begin(), out.end());
    }
    entry.EncodeFree(&encoder);
    entry.DecodeFree(&decoder);
    *offset = static_cast<size_t>(2 * n);
    return result;
}

// The same loop as AcRoundTrip through libopus, with the delay asked from the encoder instead of
// fixed at two frames.
std::vector<int16_t> OpusRoundTrip(const BenchVariant &v, const std::vector<int16_t> &pcm, size_t *offset)
{
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(v.OpusRate, v.Channels, OPUS_APPLICATION_AUDIO, &error);
    OpusDecoder *decoder = opus_decoder_create(v.OpusRate, v.Channels, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(v.BitRate));
    opus_int32 lookahead = 0;
    // The lookahead is the encoder's delay in samples per channel at the coding rate, the unit
    // Quality expects for its offset.
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    // Frames of 20 ms, 480 samples per channel at 24000 Hz.
    int frameSize = v.OpusRate / 50;
    size_t frameValues = static_cast<size_t>(frameSize * v.Channels);
    std::vector<int16_t> in(frameValues), out(frameValues), result;
    std::vector<uint8_t> packet(4000);
    // The two extra silent frames add 40 ms, so the delayed end of the material comes out too.
    size_t frames = (pcm.size() + frameValues - 1) / frameValues + 2;
    for (size_t f = 0; f < frames; ++f) {
        std::fill(in.begin(), in.end(), int16_t{0});
        for (size_t i = 0; i < frameValues && f * frameValues + i < pcm.size(); ++i)
            in[i] = pcm[f * frameValues + i];
        // A negative result is an error code, which is why the length is raised to at least 0
        // before it is passed on.
        int length = opus_encode(encoder, in.data(), frameSize, packet.data(), 4000);
        // A frame that fails to decode counts as silence, so the quality figures show the loss.
        if (opus_decode(decoder, packet.data(), std::max(length, 0), out.data(), frameSize, 0) != frameSize)
            std::fill(out.begin(), out.end(), int16_t{0});
        result.insert(result.end(), out.begin(), out.end());
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    *offset = static_cast<size_t>(lookahead);
    return result;
}

// The held-out material of a rate: 16-bit mono raw files, made once per run.
std::filesystem::path HeldOutFolder(std::string *error)
{
    // The statics hold the outcome of the single attempt for the whole run, and the lock keeps two
    // callers from starting the script together.
    static std::mutex lock;
    static std::string failure;
    static bool made = false;
    std::lock_guard<std::mutex> guard(lock);
    const char *chosen = std::getenv("AC_BENCH_MATERIAL");
    std::filesystem::path folder = chosen != nullptr
                                       ? std::filesystem::path(chosen)
                                       : std::filesystem::temp_directory_path() / "accodec-bench-material";
    if (!made) {
        // Set before the attempt, so a failed script is not run again; later callers get the
        // stored failure text.
        made = true;
        std::error_code ec;
        // Material left by an earlier run is used as it is. The one subfolder stands for the whole
        // set, so a folder holding only part of it must be deleted to be made again.
        if (!std::filesystem::exists(folder / "heldout" / "44100", ec)) {
            std::string command = "sh '" + std::string(SM_TEST_SOURCE_DIR) +
                                  "/tools/actrain/make_material.sh' '" + folder.string() +
                                  "' heldout >/dev/null";
            if (std::system(command.c_str()) != 0)
                failure = "make_material.sh heldout failed (needs sox and pocketsphinx-testdata)";
        }
    }
    *error = failure;
    return folder / "heldout";
}

// Held-out speech (kind 0) or music (kind 1) of a rate, the files in name
// order one after another, at most 30 s; interleaved when stereo.
std::vector<int16_t> HeldOut(int kind, int rate, int channels, std::string *error)
{
    // Each rate has a subfolder named by its number, such as 24000. The error text is filled by
    // this call and must be tested before the path is used.
    std::filesystem::path folder = HeldOutFolder(error) / std::to_string(rate);
    std::vector<int16_t> mono;
    if (!error->empty())
        return mono;
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty listing instead of an exception, and the
    // check for empty material below reports it.
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(kind == 0 ? "librivox-" : "music-", 0) == 0)
            names.push_back(entry.path());
    // A directory listing has no set order. Sorting fixes which files fall within the 30 s and so
    // keeps the figures repeatable.
    std::sort(names.begin(), names.end());
    const size_t cap = static_cast<size_t>(30 * rate);
    for (const auto &name : names) {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Samples are stored low byte first: 0x34 then 0x12 is 0x1234. An odd byte at the end of a
        // file is ignored.
        for (size_t i = 0; i + 1 < bytes.size() && mono.size() < cap; i += 2)
            mono.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    if (mono.empty()) {
        *error = "no held-out material in " + folder.string();
        return mono;
    }
    if (channels == 1)
        return mono;
    std::vector<int16_t> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        // The right side borrows from half the material further on, wrapping at the end: with 10
        // samples, sample 7 is mixed with sample (7 + 5) % 10 = 2.
        double other = mono[(i + mono.size() / 2) % mono.size()];
        stereo[2 * i] = mono[i];
        // The weights add up to 1, so the mix can't leave the 16-bit range.
        stereo[2 * i + 1] = static_cast<int16_t>(std::lrint(0.6 * mono[i] + 0.4 * other));
    }
    return stereo;
}

// Runs one codec over the held-out speech and then the music and adds two counters for each. It is
// called after the timed loop, so its work stays out of the speed figure.
void ReportQuality(benchmark::State &bench, const BenchVariant &v, bool opus)
{
    // The material is read at the codec's own rate, so neither codec is charged for resampling.
    int rate = opus ? v.OpusRate : v.Rate;
    for (int kind = 0; kind < 2; ++kind) {
        std::string error;
        std::vector<int16_t> pcm = HeldOut(kind, rate, v.Channels, &error);
        if (!error.empty()) {
            // Missing material does not fail the benchmark: the reason goes into the label, and
            // the speed figure stays.
            bench.SetLabel(std::string(v.Name) + " (" + error + ")");
            return;
        }
        size_t offset = 0;
        std::vector<int16_t> out = opus ? OpusRoundTrip(v, pcm, &offset) : AcRoundTrip(v, pcm, &offset);
        double snr = 0.0, lsd = 0.0;
        Quality(pcm, out, offset, rate, v.Channels, &snr, &lsd);
        const char *name = kind == 0 ? "speech" : "music";
        bench.counters[std::string(name) + "SegSNR"] = snr;
        bench.counters[std::string(name) + "LSD"] = lsd;
    }
}

void BM_AcEncode(benchmark::State &bench)
{
    const BenchVariant &v = BENCH_VARIANTS[bench.range(0)];
    bench.SetLabel(v.Name);
    const AcCodecEntry &entry = AC_CODEC_TABLE[v.Index];
    int n = entry.GetFrameLength();
    std::vector<int16_t> pcm = Material(1, v.Rate, v.Channels, BENCH_SECONDS);
    size_t frameValues = static_cast<size_t>(n * v.Channels);
    // Only whole frames are timed; the rest of the signal is dropped.
    size_t frames = pcm.size() / frameValues;
    std::vector<uint8_t> bits(AC_RECORD_BYTES);
    CodecHandle *encoder = nullptr;
    if (entry.EncodeInit(&encoder) != CODEC_OK) {
        bench.SkipWithError("set-up failed");
        return;
    }
    // One encoder runs through all iterations, so its state carries over from the end of the
    // signal to its start.
    for (auto _ : bench) {
        for (size_t f = 0; f < frames; ++f) {
            CodecFrame frame{pcm.data() + f * frameValues,
                             0,
                             bits.data(),
                             static_cast<uint16_t>(AC_RECORD_BYTES),
                             0,
                             0,
                             0,
                             0};
            entry.Encode(encoder, &frame);
        }
        benchmark::DoNotOptimize(bits.data());
    }
    entry.EncodeFree(&encoder);
    // The value is the seconds of audio in one iteration, and the flag makes the library multiply
    // it by the iterations and divide by the elapsed time. About 6 s of audio coded in 3 ms reads
    // as 2000.
    bench.counters["xRealTime"] = benchmark::Counter(static_cast<double>(frames) * n / v.Rate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    ReportQuality(bench, v, false);
}

// Times decoding alone: the whole signal is encoded beforehand into one stream. The quality
// figures belong to the round trip and are reported by BM_AcEncode.
void BM_AcDecodeEncoded(benchmark::State &bench)
{
    const BenchVariant &v = BENCH_VARIANTS[bench.range(0)];
    bench.SetLabel(v.Name);
    const AcCodecEntry &entry = AC_CODEC_TABLE[v.Index];
    int n = entry.GetFrameLength();
    std::vector<int16_t> pcm = Material(1, v.Rate, v.Channels, BENCH_SECONDS);
    size_t frameValues = static_cast<size_t>(n * v.Channels);
    size_t frames = pcm.size() / frameValues;
    // Each frame gets a slot of AC_RECORD_BYTES, so frame f starts at f * AC_RECORD_BYTES whatever
    // the variant.
    std::vector<uint8_t> stream(frames * AC_RECORD_BYTES);
    CodecHandle *encoder = nullptr, *decoder = nullptr;
    entry.EncodeInit(&encoder);
    for (size_t f = 0; f < frames; ++f) {
        CodecFrame frame{pcm.data() + f * frameValues,
                         0,
                         stream.data() + f * AC_RECORD_BYTES,
                         static_cast<uint16_t>(AC_RECORD_BYTES),
                         0,
                         0,
                         0,
                         0};
        entry.Encode(encoder, &frame);
    }
    entry.EncodeFree(&encoder);
    if (entry.DecodeInit(&decoder) != CODEC_OK) {
        bench.SkipWithError("set-up failed");
        return;
    }
    std::vector<int16_t> out(frameValues);
    // The decoder is not reset between iterations and goes from the last record straight to the
    // first.
    for (auto _ : bench) {
        for (size_t f = 0; f < frames; ++f) {
            CodecFrame frame{out.data(),
                             0,
                             stream.data() + f * AC_RECORD_BYTES,
                             static_cast<uint16_t>(AC_RECORD_BYTES),
                             0,
                             0,
                             0,
                             0};
            entry.Decode(decoder, &frame);
        }
        benchmark::DoNotOptimize(out.data());
    }
    entry.DecodeFree(&decoder);
    bench.counters["xRealTime"] = benchmark::Counter(static_cast<double>(frames) * n / v.Rate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpusEncode(benchmark::State &bench)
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
    int frameSize = v.OpusRate / 50;
    std::vector<int16_t> pcm = Material(1, v.OpusRate, v.Channels, BENCH_SECONDS);
    size_t frameValues = static_cast<size_t>(frameSize * v.Channels);
    size_t frames = pcm.size() / frameValues;
    std::vector<uint8_t> packet(4000);
    // Sum of the packet lengths over the whole run. It gives the encoder's results a use, and a
    // total of 0 or less shows that encoding failed.
    long bytes = 0;
    for (auto _ : bench) {
        for (size_t f = 0; f < frames; ++f)
            bytes += opus_encode(encoder, pcm.data() + f * frameValues, frameSize, packet.data(), 4000);
        benchmark::DoNotOptimize(packet.data());
    }
    if (bytes <= 0)
        bench.SkipWithError("opus encoding failed");
    opus_encoder_destroy(encoder);
    // A frame lasts 1/50 s, so frames / 50 is the audio length of one iteration in seconds.
    bench.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(frames) / 50.0, benchmark::Counter::kIsIterationInvariantRate);
    ReportQuality(bench, v, true);
}

} // namespace

// The arguments 0 to 4 are the rows of BENCH_VARIANTS, both ends included.
BENCHMARK(BM_AcEncode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcDecodeEncoded)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusEncode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

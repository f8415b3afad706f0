// PV24 beside codec2 at 2400 bit/s, and LH36 at 3200 and 6400 bit/s beside
// codec2 at 3200 bit/s, on the same read speech: encode and decode speed as
// multiples of real time (counter "xRealTime") and the log-spectral distance
// between input and decoded speech ("LSD_dB").
#include "lh36codec.h"
#include "pv24codec.h"
#include "pv24driver.h"
#include "speechfft.h"

#include <benchmark/benchmark.h>
#include <codec2/codec2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measures speech codecs by running one fixed piece of read speech through whole-signal encode and
// decode passes. Speech() loads the recordings once at 8000 Hz; the EncodeAll functions cut that
// signal into codec frames and return packed bytes, which the matching DecodeAll functions must
// step through with the same frame size. A benchmark times one such pass per iteration and, after
// its loop, reports a distance that is worked out once per codec and rate and then kept. That
// distance compares short spectra of the input with those of the decoded signal over a range of
// delays. The resampler is timed separately and reports speed only.
const char *const SPEECH_BENCH_FILES[] = {
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
};

// The read speech as one 8000 Hz signal.
const std::vector<int16_t> &Speech()
{
    // The lambda runs on the first call only, and later calls return the same vector, so
    // benchmarks and distances work on identical samples. A file that reports an error is named on
    // stderr and left out, which shortens the signal and the length that Seconds() gives.
    static const std::vector<int16_t> speech = [] {
        std::vector<int16_t> all;
        for (const char *path : SPEECH_BENCH_FILES) {
            uint8_t error = 0;
            SoundFormat format{};
            CWaveFile file(path, false, &error, &format, WAVE_BACKING_FILE);
            if (error != 0) {
                std::fprintf(stderr, "cannot read %s (install pocketsphinx-testdata)\n", path);
                continue;
            }
            std::vector<int16_t> samples;
            uint8_t bytes[4096];
            uint32_t count = 0;
            // A read that delivers nothing ends the file. Byte pairs are joined low byte first:
            // 0x34 followed by 0x12 gives 0x1234. The test i + 1 < count keeps the second byte of
            // a pair inside what was read.
            while (file.Read(bytes, sizeof bytes, &count, format.BitsPerSample == 8) && count > 0)
                for (uint32_t i = 0; i + 1 < count; i += 2)
                    samples.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
            std::vector<int16_t> resampled;
            // Each file is converted from its own sample rate before it is appended, so recordings
            // of different rates can share one signal.
            ResampleMono(samples.data(), samples.size(), format.SampleRate, 8000, resampled);
            all.insert(all.end(), resampled.begin(), resampled.end());
        }
        return all;
    }();
    return speech;
}

double Seconds()
{
    // A signal of 240,000 samples counts as 30 seconds.
    return static_cast<double>(Speech().size()) / 8000.0;
}

// One 180-sample frame and a 9-byte bit buffer, as both directions use them.
CodecFrame FrameOver(std::vector<int16_t> &frame, uint8_t (&buffer)[9])
{
    // The record borrows both buffers: they must outlive it, and the vector must not be
    // reallocated while the record is in use. Taking the array by reference keeps its length in
    // the type, so sizeof gives 9 and not the size of a pointer. Fields not set here start at
    // zero.
    CodecFrame record{};
    record.Samples = frame.data();
    record.BitBuffer = buffer;
    record.BufferSize = sizeof buffer;
    return record;
}

// The codec state is created anew in each call, so no iteration of a benchmark inherits state from
// the one before. At 8000 Hz, 180 samples last 22.5 ms, and 54 bits in that time make 2400 bit/s.
// A rest of fewer than 180 samples is not encoded.
std::vector<uint8_t> Pv24EncodeAll(const std::vector<int16_t> &speech)
{
    std::vector<uint8_t> bytes;
    CodecHandle *handle = nullptr;
    Pv24EncodeInit(&handle);
    std::vector<int16_t> frame(180);
    uint8_t buffer[9];
    CodecFrame record = FrameOver(frame, buffer);
    for (size_t start = 0; start + 180 <= speech.size(); start += 180) {
        std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(start), 180, frame.begin());
        // The write position goes back to the start for each frame, because the bytes are then
        // copied out from the front of the buffer.
        record.WriteByte = 0;
        record.WriteBit = 0;
        Pv24Encode(handle, &record);
        bytes.insert(bytes.end(), buffer, buffer + 7); // 54 bits padded to 7 bytes, one frame a record
    }
    Pv24EncodeFree(&handle);
    return bytes;
}

// Steps through the 7-byte records that Pv24EncodeAll lays down. No markers are put between them,
// so both functions must agree on the 7.
std::vector<int16_t> Pv24DecodeAll(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> out;
    CodecHandle *handle = nullptr;
    Pv24DecodeInit(&handle);
    std::vector<int16_t> frame(180);
    uint8_t buffer[9];
    CodecFrame record = FrameOver(frame, buffer);
    for (size_t start = 0; start + 7 <= bytes.size(); start += 7) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), 7, buffer);
        record.ReadByte = 0;
        record.ReadBit = 0;
        Pv24Decode(handle, &record);
        // SampleCount, read after the call, decides how much of the frame is kept. It must not
        // exceed 180, the length of the frame vector.
        out.insert(out.end(), frame.begin(), frame.begin() + record.SampleCount);
    }
    Pv24DecodeFree(&handle);
    return out;
}

// A frame of 160 samples lasts 20 ms, which makes 64 bits or 8 bytes at 3200 bit/s and 128 bits or
// 16 bytes at 6400 bit/s (wide). The 20-byte buffer has room for either.
std::vector<uint8_t> Lh36EncodeAll(const std::vector<int16_t> &speech, bool wide)
{
    std::vector<uint8_t> bytes;
    CodecHandle *handle = nullptr;
    (wide ? LH36EncodeInit6400 : LH36EncodeInit3200)(&handle);
    std::vector<int16_t> frame(160);
    uint8_t buffer[20];
    // Filled by position, so the values depend on the field order of CodecFrame. FrameOver does
    // not fit here, since it takes a 9-byte buffer and a wide frame needs 16.
    CodecFrame record{frame.data(), 0, buffer, sizeof buffer, 0, 0, 0, 0};
    for (size_t start = 0; start + 160 <= speech.size(); start += 160) {
        std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(start), 160, frame.begin());
        record.WriteByte = 0;
        record.WriteBit = 0;
        LH36Encode(handle, &record);
        // WriteByte starts at 0 and is taken after the call as the length of the coded frame.
        // Lh36DecodeAll counts on 8 or 16 here.
        bytes.insert(bytes.end(), buffer, buffer + record.WriteByte);
    }
    LH36EncodeFree(&handle);
    return bytes;
}

// The flag must have the value used for encoding, as it selects both the decoder and the length by
// which the bytes are cut into frames.
std::vector<int16_t> Lh36DecodeAll(const std::vector<uint8_t> &bytes, bool wide)
{
    std::vector<int16_t> out;
    CodecHandle *handle = nullptr;
    (wide ? LH36DecodeInit6400 : LH36DecodeInit3200)(&handle);
    std::vector<int16_t> frame(160);
    const size_t frameBytes = wide ? 16 : 8;
    uint8_t buffer[20];
    CodecFrame record{frame.data(), 0, buffer, sizeof buffer, 0, 0, 0, 0};
    for (size_t start = 0; start + frameBytes <= bytes.size(); start += frameBytes) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), frameBytes, buffer);
        record.ReadByte = 0;
        record.ReadBit = 0;
        // For decoding, WriteByte carries the length of the coded frame, as it does after
        // encoding, while ReadByte and ReadBit give the place to start reading.
        record.WriteByte = static_cast<uint16_t>(frameBytes);
        LH36Decode(handle, &record);
        out.insert(out.end(), frame.begin(), frame.begin() + record.SampleCount);
    }
    LH36DecodeFree(&handle);
    return out;
}

// Frame sizes come from the library, so one loop serves both modes: 160 samples become 6 bytes at
// 2400 bit/s and 8 bytes at 3200 bit/s.
std::vector<uint8_t> Codec2EncodeAll(const std::vector<int16_t> &speech, int mode = CODEC2_MODE_2400)
{
    CODEC2 *codec = codec2_create(mode);
    int samples = codec2_samples_per_frame(codec);
    int frameBytes = codec2_bytes_per_frame(codec);
    std::vector<uint8_t> bytes;
    std::vector<unsigned char> frame(static_cast<size_t>(frameBytes));
    std::vector<short> input(static_cast<size_t>(samples));
    for (size_t start = 0; start + static_cast<size_t>(samples) <= speech.size();
         start += static_cast<size_t>(samples)) {
        std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(start), samples, input.begin());
        codec2_encode(codec, frame.data(), input.data());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    codec2_destroy(codec);
    return bytes;
}

// The mode must match the one used for encoding, because it sets the step: 4,800 bytes are 800
// frames at 2400 bit/s but would be cut into 600 at 3200 bit/s.
std::vector<int16_t> Codec2DecodeAll(const std::vector<uint8_t> &bytes, int mode = CODEC2_MODE_2400)
{
    CODEC2 *codec = codec2_create(mode);
    int samples = codec2_samples_per_frame(codec);
    size_t frameBytes = static_cast<size_t>(codec2_bytes_per_frame(codec));
    std::vector<int16_t> out;
    std::vector<short> output(static_cast<size_t>(samples));
    std::vector<unsigned char> frame(frameBytes);
    for (size_t start = 0; start + frameBytes <= bytes.size(); start += frameBytes) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), frameBytes, frame.begin());
        codec2_decode(codec, output.data(), frame.data());
        out.insert(out.end(), output.begin(), output.end());
    }
    codec2_destroy(codec);
    return out;
}

// Log power spectra of 256-sample Hann-windowed frames with a hop of 128.
std::vector<std::vector<double>> Spectra(const std::vector<int16_t> &signal, size_t offset, size_t frames)
{
    std::vector<std::vector<double>> spectra;
    // The transform works in place: 256 samples go in, and 129 pairs of real and imaginary parts
    // come out for bins 0 to 128, which takes 258 floats.
    float data[258];
    for (size_t f = 0; f < frames; ++f) {
        size_t start = offset + f * 128;
        for (int i = 0; i < 256; ++i) {
            size_t index = start + static_cast<size_t>(i);
            double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / 256.0);
            // Samples past the end count as silence, so a signal that is shorter than the input,
            // or read at a lag, still yields the requested number of frames.
            data[i] = index < signal.size() ? static_cast<float>(signal[index] * w) : 0.0f;
        }
        // The size is given as a power of two: 8 means 256 points, so bins lie 31.25 Hz apart at
        // 8000 Hz. The 1.0 added to each power below keeps the logarithm finite, and an empty bin
        // gives 0 dB.
        RealFft(data, 8, FFT_FORWARD);
        std::vector<double> power(129);
        for (int k = 0; k <= 128; ++k)
            power[static_cast<size_t>(k)] =
                10.0 * std::log10(double(data[2 * k]) * data[2 * k] +
                                  double(data[2 * k + 1]) * data[2 * k + 1] + 1.0);
        spectra.push_back(std::move(power));
    }
    return spectra;
}

// Mean log-spectral distance in dB over the frames where the input speaks
// (within 40 dB of its loudest frame), after aligning for the codec's delay.
double LogSpectralDistance(const std::vector<int16_t> &input, const std::vector<int16_t> &output)
{
    // The 1024 samples held back keep the lagged windows within the input's length. With 80,000
    // samples there are 617 frames; the last starts at 78,848, and at lag 800 its window ends at
    // 79,904. Inputs below 1152 samples give no frames, and the result stays at 1e300.
    size_t frames = input.size() > 1024 ? (input.size() - 1024) / 128 : 0;
    auto reference = Spectra(input, 0, frames);
    std::vector<double> energy(frames);
    double loudest = -1e300;
    for (size_t f = 0; f < frames; ++f) {
        // Decibels cannot be added as energies, so each bin goes back to linear power first. The
        // energies come from the input alone, so each lag is scored on the same frames.
        double sum = 0.0;
        for (double v : reference[f])
            sum += std::pow(10.0, v / 10.0);
        energy[f] = 10.0 * std::log10(sum + 1.0);
        loudest = std::max(loudest, energy[f]);
    }
    double best = 1e300;
    // Tries 201 delays of the output, from 0 to 100 ms in steps of 0.5 ms, and keeps the smallest
    // mean.
    for (size_t lag = 0; lag <= 800; lag += 4) {
        auto decoded = Spectra(output, lag, frames);
        double total = 0.0;
        size_t used = 0;
        for (size_t f = 0; f < frames; ++f) {
            if (energy[f] < loudest - 40.0)
                continue;
            double sum = 0.0;
            // Bins 0 and 128 are left out, which leaves the 127 that the sum is divided by. The
            // result is a root mean square: a difference of 3 dB in every bin gives 3 dB for the
            // frame.
            for (size_t k = 1; k < 128; ++k) {
                double d = reference[f][k] - decoded[f][k];
                sum += d * d;
            }
            total += std::sqrt(sum / 127.0);
            ++used;
        }
        if (used > 0)
            best = std::min(best, total / static_cast<double>(used));
    }
    return best;
}

void Report(benchmark::State &state, double distance)
{
    // This kind of counter multiplies the value by the iterations and divides by the measured
    // time: 30 seconds of speech encoded 10 times in 0.5 seconds shows as 600.
    state.counters["xRealTime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["LSD_dB"] = distance;
    state.counters["seconds"] = Seconds();
}

double Pv24Distance()
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the costly lag search is kept in a static and runs once for both the encode and
    // the decode benchmark.
    static const double distance = LogSpectralDistance(Speech(), Pv24DecodeAll(Pv24EncodeAll(Speech())));
    return distance;
}

double Codec2Distance()
{
    static const double distance = LogSpectralDistance(Speech(), Codec2DecodeAll(Codec2EncodeAll(Speech())));
    return distance;
}

double Lh36Distance(bool wide)
{
    // Both rates are worked out on the first call, whichever is asked for. The order of the two
    // entries must match the index below.
    static const double distances[2] = {
        LogSpectralDistance(Speech(), Lh36DecodeAll(Lh36EncodeAll(Speech(), false), false)),
        LogSpectralDistance(Speech(), Lh36DecodeAll(Lh36EncodeAll(Speech(), true), true))};
    return distances[wide ? 1 : 0];
}

double Codec2Distance3200()
{
    // The mode has to be passed to both halves, since each of them defaults to 2400 bit/s.
    static const double distance = LogSpectralDistance(
        Speech(), Codec2DecodeAll(Codec2EncodeAll(Speech(), CODEC2_MODE_3200), CODEC2_MODE_3200));
    return distance;
}

// state.range(0): 0 for LH36 3200, 1 for LH36 6400.
void BM_Lh36Encode(benchmark::State &state)
{
    bool wide = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Lh36EncodeAll(Speech(), wide));
    // The distance is worked out after the loop, so its cost stays out of the timing.
    Report(state, Lh36Distance(wide));
}

void BM_Lh36Decode(benchmark::State &state)
{
    bool wide = state.range(0) != 0;
    // Encoded before the loop, so that only decoding is timed.
    std::vector<uint8_t> coded = Lh36EncodeAll(Speech(), wide);
    for (auto _ : state)
        benchmark::DoNotOptimize(Lh36DecodeAll(coded, wide));
    Report(state, Lh36Distance(wide));
}

void BM_Codec2Encode3200(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec2EncodeAll(Speech(), CODEC2_MODE_3200));
    Report(state, Codec2Distance3200());
}

void BM_Codec2Decode3200(benchmark::State &state)
{
    std::vector<uint8_t> coded = Codec2EncodeAll(Speech(), CODEC2_MODE_3200);
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec2DecodeAll(coded, CODEC2_MODE_3200));
    Report(state, Codec2Distance3200());
}

void BM_Pv24Encode(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Pv24EncodeAll(Speech()));
    Report(state, Pv24Distance());
}

void BM_Codec2Encode2400(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec2EncodeAll(Speech()));
    Report(state, Codec2Distance());
}

void BM_Pv24Decode(benchmark::State &state)
{
    std::vector<uint8_t> coded = Pv24EncodeAll(Speech());
    for (auto _ : state)
        benchmark::DoNotOptimize(Pv24DecodeAll(coded));
    Report(state, Pv24Distance());
}

void BM_Codec2Decode2400(benchmark::State &state)
{
    std::vector<uint8_t> coded = Codec2EncodeAll(Speech());
    for (auto _ : state)
        benchmark::DoNotOptimize(Codec2DecodeAll(coded));
    Report(state, Codec2Distance());
}

// The whole driver road of the export: WAVE-format samples in, stream out.
void BM_Pv24EncodeSoundDriver(benchmark::State &state)
{
    std::vector<uint8_t> raw;
    for (int16_t s : Speech()) {
        // The cast to uint16_t lets negative samples split into plain bytes: -2 becomes 0xFFFE and
        // is stored as FE, FF.
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    for (auto _ : state) {
        // The streams are made anew in each iteration, so each run starts with unread input and
        // empty output. They are declared before the wave files that point to them and are
        // therefore destroyed after them.
        CSoundMemoryStream input(raw);
        CSoundMemoryStream output;
        uint8_t error = 0;
        CWaveFile source(&input, false, &error);
        CWaveFile sink(&output, true, &error);
        benchmark::DoNotOptimize(EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink));
    }
    Report(state, Pv24Distance());
}

// The converter the driver puts in front of the codec: the read speech
// brought to each source rate once, then ten seconds of it converted to
// 8000 Hz per iteration ("xRealTime" over those ten seconds).
void BM_Pv24Resample(benchmark::State &state)
{
    const auto rate = static_cast<uint32_t>(state.range(0));
    std::vector<int16_t> tenSeconds(Speech().begin(),
                                    Speech().begin() + std::min<size_t>(Speech().size(), 80000));
    std::vector<int16_t> source, resampled;
    // Prepares the input outside the timing: at 22050 Hz, ten seconds become about 220,500
    // samples.
    ResampleMono(tenSeconds.data(), tenSeconds.size(), 8000, rate, source);
    for (auto _ : state) {
        ResampleMono(source.data(), source.size(), rate, 8000, resampled);
        benchmark::DoNotOptimize(resampled.data());
    }
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(tenSeconds.size()) / 8000.0,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Registration happens during static initialisation, and the benchmarks run in this order by
// default. An Arg reaches its function as state.range(0) and shows in the name, as in
// BM_Lh36Encode/1.
BENCHMARK(BM_Pv24Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pv24Resample)->Arg(11025)->Arg(16000)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec2Encode2400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pv24Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec2Decode2400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pv24EncodeSoundDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh36Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec2Encode3200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh36Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec2Decode3200)->Unit(benchmark::kMillisecond);

/*
 * Runs the PV24 sound drivers end to end: samples go through EncodeSoundPV24 into a bit stream and
 * through DecodeSoundPV24 back to samples, with memory streams, files or a failing stream behind
 * the CWaveFile objects. Encode and Decode wrap that path for 8000 Hz mono data, with ToBytes and
 * ToSamples at its ends. The decoded wave differs from the input, so the round trips are judged by
 * length, pitch and energy envelope. The expected sizes rest on one rule: n samples give n / 180 +
 * 1 frames of 54 bits. ResampleMono is also compared with a direct evaluation of its filter.
 */
#include "pv24driver.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ToBytes(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        // Low byte first. The unsigned cast makes the shift of a negative sample bring in zeros:
        // -2 is FFFE and gives FE, then FF.
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

// Codes raw 16-bit 8000 Hz mono samples through a chunk-stream source.
std::vector<uint8_t> Encode(const std::vector<int16_t> &samples, bool *ok = nullptr)
{
    CSoundMemoryStream input(ToBytes(samples));
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    bool result = EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink);
    // The bytes are returned even when the driver reports failure, so a caller that cares about
    // the result has to pass ok.
    if (ok != nullptr)
        *ok = result;
    return output.Bytes();
}

std::vector<int16_t> Decode(const std::vector<uint8_t> &stream, bool *ok = nullptr)
{
    CSoundMemoryStream input(stream);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    bool result = DecodeSoundPV24(PV24_SOUND_TAG, &source, &sink);
    if (ok != nullptr)
        *ok = result;
    return ToSamples(output.Bytes());
}

std::vector<int16_t> PulseTrain(double f0, size_t count)
{
    std::vector<int16_t> samples(count);
    double phase = 0.0;
    // Equal cosines up to 3800 Hz meet in phase once a period and form a pulse. Dividing by their
    // number below holds the peak at 5400 whatever the pitch.
    int harmonics = static_cast<int>(3800.0 / f0);
    for (size_t t = 0; t < count; ++t) {
        double s = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            s += std::cos(2.0 * M_PI * k * phase);
        phase += f0 / 8000.0;
        samples[t] = static_cast<int16_t>(std::lrint(s * 1800.0 / harmonics * 3.0));
    }
    return samples;
}

// Pitch by normalised autocorrelation of a smoothed copy: the shortest lag
// whose peak comes within 80 % of the strongest one, refined by a parabola.
double MeasurePitch(const std::vector<int16_t> &signal, size_t from, size_t to)
{
    std::vector<double> y(signal.begin(), signal.end());
    // Two passes of a five-sample mean weaken the high harmonics, whose ripples could add false
    // peaks.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> z(y.size(), 0.0);
        for (size_t i = 4; i < y.size(); ++i)
            z[i] = (y[i] + y[i - 1] + y[i - 2] + y[i - 3] + y[i - 4]) / 5.0;
        y = z;
    }
    std::vector<double> r(130, 0.0);
    // Lags 20 to 124 cover 400 Hz down to about 65 Hz. The test pitches of 80 to 300 Hz have
    // periods of 100 to about 27 samples, inside this range.
    for (int lag = 20; lag < 125; ++lag) {
        double s = 0.0, e1 = 0.0, e2 = 0.0;
        for (size_t i = from; i + lag < to; ++i) {
            s += y[i] * y[i + lag];
            e1 += y[i] * y[i];
            e2 += y[i + lag] * y[i + lag];
        }
        // Dividing by both energies keeps the lags comparable although longer ones sum fewer
        // products. The 1.0 avoids a division by zero in silence.
        r[static_cast<size_t>(lag)] = s / std::sqrt(e1 * e2 + 1.0);
    }
    double strongest = *std::max_element(r.begin(), r.end());
    // Multiples of the period correlate about as well as the period itself, so the strongest lag
    // could give half the true pitch. The first peak near the top is taken instead.
    for (size_t lag = 21; lag < 124; ++lag) {
        if (r[lag] >= 0.8 * strongest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            // Vertex of the parabola through the three points. With 0.80, 0.90 and 0.85 the offset
            // is 0.5 x -0.05 / -0.15, about 0.17 towards the larger neighbour.
            double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
            return 8000.0 / (static_cast<double>(lag) + offset);
        }
    }
    return 0.0;
}

// Mean power of each 180-sample frame, in decibels or as it is.
std::vector<double> Envelope(const std::vector<int16_t> &signal, size_t offset, bool decibels)
{
    std::vector<double> envelope;
    // An incomplete last frame is dropped. The 1.0 inside the logarithm turns a silent frame into
    // 0 dB instead of minus infinity.
    for (size_t start = offset; start + 180 <= signal.size(); start += 180) {
        double energy = 0.0;
        for (size_t i = start; i < start + 180; ++i)
            energy += static_cast<double>(signal[i]) * signal[i];
        envelope.push_back(decibels ? 10.0 * std::log10(energy / 180.0 + 1.0) : energy / 180.0);
    }
    return envelope;
}

double Correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    // The envelopes can differ in length, and only their common frames count. Removing the means
    // and dividing by the spreads makes the result independent of loudness.
    size_t n = std::min(a.size(), b.size());
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// The best correlation of the frame-wise energy envelopes over the codec's
// delay, searched up to 1000 samples; the lag found goes to *lag.
double EnvelopeCorrelation(const std::vector<int16_t> &input, const std::vector<int16_t> &output,
                           bool decibels, int *lag)
{
    std::vector<double> reference = Envelope(input, 0, decibels);
    // Lower than a correlation can be, so the first usable candidate sets *lag. A flat envelope
    // gives 0 / 0, and that NaN does not compare greater, so it is passed over.
    double best = -2.0;
    for (int candidate = 0; candidate <= 1000; candidate += 2) {
        double c = Correlation(reference, Envelope(output, static_cast<size_t>(candidate), decibels));
        if (c > best) {
            best = c;
            *lag = candidate;
        }
    }
    return best;
}

std::vector<int16_t> ReadWaveSamples(const std::string &path, SoundFormat *format)
{
    uint8_t error = 1;
    CWaveFile file(path.c_str(), false, &error, format, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 0) << path;
    std::vector<uint8_t> bytes;
    uint8_t piece[4096];
    uint32_t count = 0;
    // Ends on a failed read or on one that gives no bytes. The last piece may be short, so count
    // and not the buffer size decides what is kept.
    while (file.Read(piece, sizeof piece, &count, false) && count > 0)
        bytes.insert(bytes.end(), piece, piece + count);
    return ToSamples(bytes);
}

// A sink whose stream fails after a number of bytes.
class FailingStream : public CSoundChunkStream
{
  public:
    explicit FailingStream(size_t limit) : FLimit(limit) {}
    uint32_t ReadBytes(void *, uint32_t) override { return 0; }
    void WriteBytes(const void *, uint32_t n) override
    {
        // WriteBytes returns nothing, so a failure shows only through GetError. Exactly FLimit
        // bytes still pass; the write that goes beyond sets the error, which then stays set.
        FWritten += n;
        if (FWritten > FLimit)
            FError = 1;
    }
    int GetError() const override { return FError; }

  private:
    size_t FLimit;
    size_t FWritten = 0;
    int FError = 0;
};

// Figures from one round trip. The decibel correlation lets quiet frames count as well as loud
// ones, while the linear one is ruled by the loudest. Lags are in samples.
struct SpeechResult
{
    size_t Samples8k = 0;
    size_t StreamBytes = 0;
    size_t ExpectedBytes = 0;
    size_t DecodedSamples = 0;
    double Correlation = 0.0;
    int Lag = 0;
    double LinearCorrelation = 0.0;
    int LinearLag = 0;
};

// Encodes a WAVE file of any format through the drivers, decodes to an
// 8000 Hz WAVE file, and compares with sox's own 8000 Hz rendering.
SpeechResult RunSpeech(const SMTempFolder &folder, const std::string &input, const std::string &name)
{
    SpeechResult result;
    std::string reference = folder.File(name + "-ref.wav");
    std::string decoded = folder.File(name + "-pv24.wav");
    EXPECT_EQ(SMRunCommand("sox " + SMShellQuote(input) + " -r 8000 -c 1 -b 16 " + SMShellQuote(reference)),
              0)
        << "sox must be installed";
    SoundFormat format{};
    uint8_t error = 1;
    CWaveFile source(input.c_str(), false, &error, &format, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 0);
    CSoundMemoryStream coded;
    CWaveFile sink(&coded, true, &error);
    EXPECT_TRUE(EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink));
    // The fraction of a sample left by the rate conversion is dropped, and one more frame is coded
    // than fits whole: 1600 samples give 8 + 1 = 9 frames, 486 bits, 61 bytes.
    result.Samples8k = static_cast<size_t>(
        std::floor(static_cast<double>(format.FrameCount) * 8000.0 / static_cast<double>(format.SampleRate)));
    size_t frames = result.Samples8k / 180 + 1;
    result.ExpectedBytes = (frames * 54 + 7) / 8;
    result.StreamBytes = coded.Bytes().size();

    CSoundMemoryStream stream(coded.Bytes());
    CWaveFile codedSource(&stream, false, &error);
    SoundFormat outFormat{1, 8000, 16, 0};
    {
        // The inner scope closes and destroys the writer before soxi and ReadWaveSamples open the
        // same path.
        CWaveFile wave(decoded.c_str(), true, &error, &outFormat, WAVE_BACKING_FILE);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(DecodeSoundPV24(PV24_SOUND_TAG, &codedSource, &wave));
        EXPECT_TRUE(wave.Close());
    }
    std::string soxi;
    EXPECT_EQ(SMRunCommand("soxi " + SMShellQuote(decoded), &soxi), 0) << "sox must read the decoded file";
    EXPECT_NE(soxi.find("Sample Rate    : 8000"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find(std::to_string(frames * 180) + " samples"), std::string::npos) << soxi;
    SoundFormat readFormat{};
    std::vector<int16_t> output = ReadWaveSamples(decoded, &readFormat);
    std::vector<int16_t> expected = ReadWaveSamples(reference, &readFormat);
    result.DecodedSamples = output.size();
    result.Correlation = EnvelopeCorrelation(expected, output, true, &result.Lag);
    result.LinearCorrelation = EnvelopeCorrelation(expected, output, false, &result.LinearLag);
    std::printf("[ speech   ] %s: %zu samples at 8000 Hz, stream %zu bytes, envelope correlation %.3f in dB "
                "at lag %d, %.3f in power at lag %d\n",
                name.c_str(), result.Samples8k, result.StreamBytes, result.Correlation, result.Lag,
                result.LinearCorrelation, result.LinearLag);
    return result;
}

} // namespace

TEST(Pv24Drivers, StreamLengthsAndZeroPadding)
{
    // Even a whole number of frames gets one more: 180 samples give 2 frames, 108 bits, 14 bytes.
    // No samples at all still give one frame in 7 bytes.
    const struct
    {
        size_t Samples;
        size_t Bytes;
        int PadBits;
    } cases[] = {{180, 14, 4}, {179, 7, 2}, {0, 7, 2}, {360, 21, 6}, {1000, 41, 2}};
    std::vector<int16_t> speechLike = PulseTrain(140.0, 1000);
    for (const auto &c : cases) {
        bool ok = false;
        std::vector<uint8_t> stream = Encode(
            std::vector<int16_t>(speechLike.begin(), speechLike.begin() + static_cast<long>(c.Samples)), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(stream.size(), c.Bytes) << c.Samples;
        // Frames fill a byte from the low bit up, so padding sits at the top. For 180 samples the
        // last byte holds 4 frame bits, and shifting them out must leave 0.
        EXPECT_EQ(stream.back() >> (8 - c.PadBits), 0) << c.Samples;
        // The pad bits are no frame: whole frames only come back.
        std::vector<int16_t> decoded = Decode(stream, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(decoded.size(), (c.Samples / 180 + 1) * 180) << c.Samples;
    }
}

TEST(Pv24Drivers, EightBitSourcesCodeLikeTheirWidenedSamples)
{
    uint8_t error = 1;
    SoundFormat format{};
    CWaveFile eightBit(SMFixturePath("sound/tone8.wav").c_str(), false, &error, &format, WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    CSoundMemoryStream fromEight;
    CWaveFile sink(&fromEight, true, &error);
    ASSERT_TRUE(EncodeSoundPV24(PV24_SOUND_TAG, &eightBit, &sink));

    std::vector<uint8_t> file = SMReadWholeFile(SMFixturePath("sound/tone8.wav"));
    std::vector<int16_t> widened;
    // Skips the 44-byte header. Multiplying by 257 repeats the byte in both halves, so 0 and 255
    // reach -32768 and 32767; a plain shift by 8 would stop at 32512.
    for (size_t i = 44; i < file.size(); ++i)
        widened.push_back(static_cast<int16_t>(file[i] * 257 - 32768));
    ASSERT_EQ(widened.size(), 800u);
    EXPECT_EQ(fromEight.Bytes(), Encode(widened));
}

TEST(Pv24Drivers, OtherTagsAreRefusedBeforeAnythingIsWritten)
{
    CSoundMemoryStream input(std::vector<uint8_t>(720, 1));
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    EXPECT_FALSE(EncodeSoundPV24(MakeSoundTag("7490"), &source, &sink));
    EXPECT_FALSE(DecodeSoundPV24(MakeSoundTag("7490"), &source, &sink));
    EXPECT_TRUE(output.Bytes().empty());
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_TRUE(source.Read(&byte, 1, &count, false)); // nothing was read either
    EXPECT_EQ(byte, 1);
    EXPECT_FALSE(EncodeSoundPV24(PV24_SOUND_TAG, nullptr, &sink));
    EXPECT_FALSE(DecodeSoundPV24(PV24_SOUND_TAG, &source, nullptr));
}

TEST(Pv24Drivers, SinkFailuresAreReported)
{
    std::vector<int16_t> signal = PulseTrain(120.0, 1800);
    CSoundMemoryStream input(ToBytes(signal));
    // 1800 samples make 11 frames, 594 bits or 75 bytes, well beyond 20.
    FailingStream failing(20);
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&failing, true, &error);
    EXPECT_FALSE(EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink));

    CSoundMemoryStream coded(Encode(signal));
    // The 11 frames decode to 3960 bytes, so the limit is passed partway.
    FailingStream failingOut(1000);
    CWaveFile codedSource(&coded, false, &error);
    CWaveFile decodedSink(&failingOut, true, &error);
    EXPECT_FALSE(DecodeSoundPV24(PV24_SOUND_TAG, &codedSource, &decodedSink));
}

TEST(Pv24Drivers, OtherFormatsAreDownMixedAndResampled)
{
    uint8_t error = 1;
    SoundFormat format{};
    CWaveFile stereo(SMFixturePath("sound/tone22k-stereo.wav").c_str(), false, &error, &format,
                     WAVE_BACKING_FILE);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(format.FrameCount, 4410u);
    CSoundMemoryStream coded;
    CWaveFile sink(&coded, true, &error);
    ASSERT_TRUE(EncodeSoundPV24(PV24_SOUND_TAG, &stereo, &sink));
    // 0.2 s is 1600 samples at 8000 Hz: 9 frames, 486 bits.
    EXPECT_EQ(coded.Bytes().size(), 61u);

    // A 300 Hz sine resampled from 22050 Hz keeps its frequency.
    std::vector<int16_t> tone(22050);
    for (size_t t = 0; t < tone.size(); ++t)
        tone[t] = static_cast<int16_t>(std::lrint(8000.0 * std::sin(2.0 * M_PI * 300.0 * t / 22050.0)));
    std::vector<int16_t> resampled;
    ResampleMono(tone.data(), tone.size(), 22050, 8000, resampled);
    ASSERT_EQ(resampled.size(), 8000u);
    int crossings = 0;
    // A sine changes sign twice a period, so 300 Hz over 6000 of the 8000 samples gives 450. The
    // first and last thousand samples are left out, clear of the ends where the filter is cut
    // short.
    for (size_t t = 1001; t < 7000; ++t)
        crossings += (resampled[t - 1] < 0) != (resampled[t] < 0);
    EXPECT_NEAR(crossings, 2 * 300 * 6000 / 8000, 2);
}

TEST(Pv24Drivers, StereoIsDownMixedByTheMeanOfItsChannels)
{
    SMTempFolder folder;
    std::vector<int16_t> mono = PulseTrain(130.0, 1500);
    // A raw file has no header, so the format passed in says how to read it. Every call reuses one
    // path, which works because the previous source lives only inside the lambda and is gone by
    // then.
    auto encodeFile = [&folder](const std::vector<uint8_t> &bytes, uint16_t channels, uint16_t bits) {
        std::string path = folder.File("samples.raw");
        EXPECT_TRUE(SMWriteWholeFile(path, bytes));
        SoundFormat format{channels, 8000, bits, 0};
        uint8_t error = 1;
        CWaveFile source(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
        EXPECT_EQ(error, 0);
        CSoundMemoryStream coded;
        CWaveFile sink(&coded, true, &error);
        EXPECT_TRUE(EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink));
        return coded.Bytes();
    };
    // Equal channels mix to the mono signal, opposite ones to silence.
    std::vector<int16_t> same, opposite;
    for (int16_t s : mono) {
        same.insert(same.end(), {s, s});
        opposite.insert(opposite.end(), {s, static_cast<int16_t>(-s)});
    }
    std::vector<uint8_t> fromMono = encodeFile(ToBytes(mono), 1, 16);
    EXPECT_EQ(encodeFile(ToBytes(same), 2, 16), fromMono);
    EXPECT_EQ(encodeFile(ToBytes(opposite), 2, 16), Encode(std::vector<int16_t>(mono.size(), 0)));
    // 8-bit stereo is widened before it is mixed.
    std::vector<uint8_t> eight(mono.size()), eightStereo;
    for (size_t i = 0; i < mono.size(); ++i) {
        // Moves the signed range to 0 to 65535 and keeps the high byte, so silence becomes 128.
        eight[i] = static_cast<uint8_t>((mono[i] + 32768) >> 8);
        eightStereo.insert(eightStereo.end(), {eight[i], eight[i]});
    }
    EXPECT_EQ(encodeFile(eightStereo, 2, 8), encodeFile(eight, 1, 8));
}

TEST(Pv24Drivers, SourceRatesOutsideTheResamplersRangeAreRefused)
{
    // A damaged header can claim any rate; converting 1 Hz or 4 GHz sound
    // would take absurd memory and time, so such sources are refused.
    SMTempFolder folder;
    std::string path = folder.File("samples.raw");
    ASSERT_TRUE(SMWriteWholeFile(path, ToBytes(PulseTrain(120.0, 2000))));
    // Accepted rates run from 1000 to 384000 inclusive, and a refused one writes nothing. At 1000
    // Hz the 2000 samples become 16000, so 89 frames, 4806 bits and 601 bytes; at 384000 Hz they
    // become 41, which is one frame in 7 bytes.
    const struct
    {
        uint32_t Rate;
        bool Accepted;
        size_t Bytes;
    } cases[] = {{1, false, 0},           {999, false, 0},   {384001, false, 0},
                 {4000000000u, false, 0}, {1000, true, 601}, {384000, true, 7}};
    for (const auto &c : cases) {
        SoundFormat format{1, c.Rate, 16, 2000};
        uint8_t error = 1;
        CWaveFile source(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
        ASSERT_EQ(error, 0);
        CSoundMemoryStream coded;
        CWaveFile sink(&coded, true, &error);
        EXPECT_EQ(EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink), c.Accepted) << c.Rate;
        EXPECT_EQ(coded.Bytes().size(), c.Bytes) << c.Rate;
    }
}

TEST(Pv24Drivers, VoicedPulseTrainsKeepTheirPitch)
{
    for (double f0 : {80.0, 100.0, 125.0, 150.0, 180.0, 220.0, 260.0, 300.0}) {
        std::vector<int16_t> input = PulseTrain(f0, 6000);
        std::vector<int16_t> output = Decode(Encode(input));
        // 6000 samples are 33 whole frames and a part, so 34 x 180 = 6120 come back. The pitch is
        // measured from 1800 to 5400, clear of the start and the tail.
        ASSERT_EQ(output.size(), 6120u);
        double measured = MeasurePitch(output, 1800, 5400);
        std::printf("[ pitch    ] %5.1f Hz in, %6.2f Hz out\n", f0, measured);
        EXPECT_NEAR(measured, f0, 0.05 * f0) << f0;
    }
}

TEST(Pv24Drivers, SpokenSentencesRoundTrip)
{
    SMTempFolder folder;
    std::string spoken = folder.File("espeak.wav");
    ASSERT_EQ(SMRunCommand("espeak-ng -w " + SMShellQuote(spoken) +
                           " \"The quick brown fox jumps over the lazy dog. Every exported head speaks with "
                           "this voice.\""),
              0)
        << "espeak-ng must be installed";
    SpeechResult synthetic = RunSpeech(folder, spoken, "espeak");
    EXPECT_EQ(synthetic.StreamBytes, synthetic.ExpectedBytes);
    EXPECT_GE(synthetic.Correlation, 0.8);
    EXPECT_GE(synthetic.LinearCorrelation, 0.8);

    std::string read =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";
    ASSERT_TRUE(std::filesystem::exists(read)) << "pocketsphinx-testdata must be installed";
    SpeechResult human = RunSpeech(folder, read, "librivox");
    EXPECT_EQ(human.StreamBytes, human.ExpectedBytes);
    EXPECT_GE(human.Correlation, 0.8);
    EXPECT_GE(human.LinearCorrelation, 0.8);
}

TEST(Pv24Drivers, DamagedAndTruncatedStreamsDecodeSafely)
{
    std::vector<uint8_t> stream = Encode(PulseTrain(110.0, 180 * 24));
    ASSERT_EQ(stream.size(), (25u * 54u + 7u) / 8u);
    // Every prefix, the empty one included, must decode to its whole frames: 6 bytes hold 48 bits
    // and give nothing, 7 bytes hold 56 and give 180 samples.
    for (size_t length = 0; length <= stream.size(); ++length) {
        bool ok = false;
        std::vector<int16_t> output =
            Decode(std::vector<uint8_t>(stream.begin(), stream.begin() + length), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(output.size(), length * 8 / 54 * 180) << length;
    }
    std::mt19937 generator(99);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<uint8_t> damaged(stream);
        int flips = 1 + trial % 8;
        for (int i = 0; i < flips; ++i)
            damaged[generator() % damaged.size()] ^= static_cast<uint8_t>(1u << (generator() % 8));
        // Every third trial replaces the whole stream by random bytes; the others keep their few
        // flipped bits. The output length must depend on the stream size alone, whatever the bits
        // say.
        if (trial % 3 == 0)
            for (uint8_t &byte : damaged)
                byte = static_cast<uint8_t>(generator());
        std::vector<int16_t> output = Decode(damaged);
        ASSERT_EQ(output.size(), damaged.size() * 8 / 54 * 180);
        for (int16_t s : output)
            ASSERT_LE(std::abs(s), 32000);
    }
}

namespace {

// The converter's filter evaluated directly at every output sample in double
// precision, as it was before its taps were tabulated once per phase.
std::vector<int16_t> DirectResample(const std::vector<int16_t> &in, uint32_t fromRate, uint32_t toRate)
{
    // Input samples per output sample: 2 from 16000 to 8000 Hz, 0.75 from 6000 to 8000 Hz.
    // Positions below are measured in input samples.
    const double step = static_cast<double>(fromRate) / toRate;
    const auto outCount = static_cast<size_t>(std::floor(static_cast<double>(in.size()) / step));
    // In cycles per input sample. When the rate goes down, the cutoff falls with it to stay below
    // half the output rate: from 16000 Hz it is 0.23, or 3680 Hz, and the half width grows to
    // about 34.8 samples. When the rate goes up, it stays at 0.46.
    const double cutoff = 0.46 * std::min(1.0, static_cast<double>(toRate) / fromRate);
    const double halfWidth = 8.0 / cutoff;
    auto weight = [&](double x) {
        x = std::fabs(x);
        if (x >= halfWidth)
            return 0.0;
        // The centre would be 0 / 0 and is set to its limit of 1. The Blackman window below falls
        // to 0 at the half width, as 0.42 - 0.5 + 0.08, so stopping there leaves no step.
        const double sinc = x == 0.0 ? 1.0 : std::sin(2.0 * M_PI * cutoff * x) / (2.0 * M_PI * cutoff * x);
        return 2.0 * cutoff * sinc *
               (0.42 + 0.5 * std::cos(M_PI * x / halfWidth) + 0.08 * std::cos(2.0 * M_PI * x / halfWidth));
    };
    std::vector<int16_t> out(outCount);
    for (size_t j = 0; j < outCount; ++j) {
        const double centre = static_cast<double>(j) * step;
        // Only samples that exist are summed, so near the ends of the input the filter is
        // one-sided.
        const auto first = std::max<int64_t>(static_cast<int64_t>(std::ceil(centre - halfWidth)), 0);
        const auto last = std::min<int64_t>(static_cast<int64_t>(std::floor(centre + halfWidth)),
                                            static_cast<int64_t>(in.size()) - 1);
        double sum = 0.0, weights = 0.0;
        for (int64_t i = first; i <= last; ++i) {
            const double w = weight(static_cast<double>(i) - centre);
            sum += w * in[static_cast<size_t>(i)];
            weights += w;
        }
        // Dividing by the weights actually used keeps the level right where the filter is cut
        // short. The clamp catches overshoot before the narrowing cast, and its limits are long to
        // match the type lrint returns.
        out[j] = static_cast<int16_t>(std::clamp(std::lrint(sum / weights), -32768L, 32767L));
    }
    return out;
}

// Voiced speech-like sound: harmonics of a gliding pitch under two moving
// formants, syllable bursts and a little breath noise, near full scale.
std::vector<int16_t> SpeechLike(uint32_t rate, double seconds)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    double phase = 0.0;
    for (size_t t = 0; t < out.size(); ++t) {
        const double time = static_cast<double>(t) / rate;
        const double pitch = 110.0 + 60.0 * std::sin(2.0 * M_PI * 0.7 * time);
        // The phase is summed step by step so that the gliding pitch leaves no jumps; each
        // harmonic then uses a whole multiple of it.
        phase += 2.0 * M_PI * pitch / rate;
        const double f1 = 500.0 + 300.0 * std::sin(2.0 * M_PI * 2.3 * time);
        const double f2 = 1500.0 + 700.0 * std::sin(2.0 * M_PI * 1.1 * time);
        double value = 0.0;
        for (int h = 1; h * pitch < 0.5 * rate; ++h) {
            const double f = h * pitch;
            const double gain = 1.0 / (1.0 + std::pow((f - f1) / 150.0, 2)) +
                                0.5 / (1.0 + std::pow((f - f2) / 250.0, 2)) + 0.02;
            value += gain * std::sin(h * phase);
        }
        const double envelope = 0.55 + 0.45 * std::sin(2.0 * M_PI * 4.0 * time);
        out[t] = static_cast<int16_t>(
            std::clamp(std::lrint(9000.0 * envelope * value + noise(random)), -32768L, 32767L));
    }
    return out;
}

double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &test)
{
    // Reads test at each index of reference, so the caller first checks that the sizes match.
    double signal = 0.0, error = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(reference[i]) - test[i];
        error += d * d;
    }
    // 200 stands for identical signals, where the ratio would divide by zero.
    return error == 0.0 ? 200.0 : 10.0 * std::log10(signal / error);
}

} // namespace

// The tabulated converter gives the direct filter's output to within a unit
// of rounding, at the source rates speech comes in and across the ends of
// the input (where the filter is cut short).
TEST(Pv24Drivers, ResamplerMatchesTheDirectFilter)
{
    // The rates differ in how many filter phases they need. 16000 and 48000 are whole multiples of
    // 8000 and need one, while 44101 shares no factor with 8000 and needs 8000. 6000 covers
    // conversion upwards.
    for (uint32_t rate : {11025u, 16000u, 22050u, 44100u, 48000u, 6000u, 44101u}) {
        const std::vector<int16_t> speech = SpeechLike(rate, 1.5);
        std::vector<int16_t> fast;
        ResampleMono(speech.data(), speech.size(), rate, 8000, fast);
        const std::vector<int16_t> direct = DirectResample(speech, rate, 8000);
        ASSERT_EQ(fast.size(), direct.size()) << rate;
        int largest = 0;
        for (size_t i = 0; i < fast.size(); ++i)
            largest = std::max(largest, std::abs(fast[i] - direct[i]));
        // A sum close to a half can round either way, so a difference of 1 is allowed in a sample.
        // The signal-to-noise bound then limits the error over the whole signal.
        EXPECT_LE(largest, 1) << rate;
        EXPECT_GT(SnrDb(direct, fast), 60.0) << rate;
    }
}

/*
 * Checks the last stage, from coefficients to samples: inverse transform, window slopes,
 * overlap-add, stereo and the concealment of missing frames. A slow forward transform written from
 * the formula plays the encoder and borrows the decoder's slope tables, so reconstruction can be
 * compared with the input signal. The decoder's overlap and loss counters carry over from frame to
 * frame; the tests therefore feed frames in order and set LostFrames before they call the
 * synthesis for a lost frame.
 */
#include "acsynthesis.h"

#include "acframewriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Owns one decoder for a scope and frees it on every way out, a failed ASSERT included. Result
// holds what IniDecAc returned.
struct DecoderHolder
{
    explicit DecoderHolder(uint32_t key) { Result = IniDecAc(&State, key); }
    ~DecoderHolder() { FreeAcDecoder(&State); }
    AcDecoder *State = nullptr;
    int Result = 1;
};

// The direct formula, in double precision.
std::vector<double> DirectImdct(const std::vector<float> &x)
{
    // N coefficients give 2N samples that are neither windowed nor overlapped. The double loop is
    // slow but leaves nothing to get wrong.
    size_t length = x.size();
    std::vector<double> y(2 * length);
    for (size_t n = 0; n < 2 * length; ++n) {
        double sum = 0.0;
        for (size_t k = 0; k < length; ++k)
            sum += x[k] * std::cos(M_PI / length * (n + 0.5 + length / 2.0) * (k + 0.5));
        y[n] = std::sqrt(2.0 / length) * sum;
    }
    return y;
}

// Test-side encoder: windows a block of 2B samples the way the decoder's
// overlap-add expects and takes its MDCT by the direct formula.
class TestMdct
{
  public:
    // Keeps a reference, so the decoder must outlive this object.
    explicit TestMdct(const AcDecoder &state) : State(state) {}

    // Finds the rising and falling slope of a window type. Both come back as pointers into the
    // decoder's tables with their lengths, and both are stored rising, so the caller reads the
    // right one backwards.
    void Slopes(int type, const float **left, int *p, const float **right, int *q) const
    {
        const AcGeometry &g = State.Geometry;
        auto pick = [&](int kind, const float **table, int *length) {
            if (kind == 0) {
                *table = State.LongSlope.data();
                *length = g.N;
            } else if (kind == 1) {
                *table = State.MediumSlope.data();
                *length = g.M;
            } else {
                *table = State.ShortTable.data();
                *length = g.S / 2;
            }
        };
        // 0 means the long slope, 1 the medium and 2 the short. Type 4 reads 2 and 1: it rises on
        // the short slope and falls on the medium one. The falling slope of a frame must match the
        // rising slope of the next, or the aliasing does not cancel.
        static const int LEFT[9] = {0, 0, 2, 2, 2, 1, 0, 1, 1};
        static const int RIGHT[9] = {0, 2, 2, 0, 1, 0, 1, 2, 1};
        pick(LEFT[type], left, p);
        pick(RIGHT[type], right, q);
    }

    // Windows 2 · length samples from samples on and writes length coefficients to out. The window
    // is zero, rising slope, flat, falling slope, zero.
    void Block(const double *samples, int length, int type, float *out) const
    {
        const float *left, *right;
        int p, q;
        Slopes(type, &left, &p, &right, &q);
        std::vector<double> y(static_cast<size_t>(2 * length));
        for (int i = 0; i < 2 * length; ++i)
            y[static_cast<size_t>(i)] = samples[i];
        // The slope is centred on the middle of the first half. For length 512 and p = 512 it
        // starts at 0 and fills the half; for p = 32 it would start at 240.
        int a = length / 2 - p / 2;
        for (int i = 0; i < a; ++i)
            y[static_cast<size_t>(i)] = 0.0;
        for (int i = 0; i < p; ++i)
            y[static_cast<size_t>(a + i)] *= left[i];
        // The falling slope is centred at one and a half lengths. With length 512 and q = 32 it
        // covers samples 752 to 783, and the rest becomes zero.
        int b = length + length / 2 - q / 2;
        for (int i = 0; i < q; ++i)
            y[static_cast<size_t>(b + i)] *= right[q - 1 - i];
        for (int i = b + q; i < 2 * length; ++i)
            y[static_cast<size_t>(i)] = 0.0;
        // The cosine argument is a whole multiple of pi / (4 · length), which repeats after 8 ·
        // length steps, so one table covers all products.
        int size = 8 * length;
        std::vector<double> cosines(static_cast<size_t>(size));
        for (int m = 0; m < size; ++m)
            cosines[static_cast<size_t>(m)] = std::cos(M_PI * m / (4.0 * length));
        double scale = std::sqrt(2.0 / length);
        for (int k = 0; k < length; ++k) {
            double sum = 0.0;
            for (int n = 0; n < 2 * length; ++n) {
                // Multiplying both half-integer factors by two keeps the phase an integer: (n +
                // 0.5 + length / 2)(k + 0.5) is (2n + 1 + length)(2k + 1) / 4. Reducing it modulo
                // the period loses no precision.
                long m = (static_cast<long>(2 * n + 1 + length) * (2 * k + 1)) % size;
                sum += y[static_cast<size_t>(n)] * cosines[static_cast<size_t>(m)];
            }
            out[k] = static_cast<float>(scale * sum);
        }
    }

    // Coefficients of one channel for the frame whose block starts at start
    // (the first half is the frame before).
    void Frame(const double *start, int type, float *x) const
    {
        const AcGeometry &g = State.Geometry;
        int cls = AcClassOfType(type);
        if (cls == AC_CLASS_LONG) {
            Block(start, g.N, type, x);
            return;
        }
        int length = cls == AC_CLASS_MEDIUM ? g.M : g.S;
        int blocks = g.N / length;
        // Shorter blocks sit in the middle of the 2N samples. With N = 512 and blocks of 256 they
        // start at 128 and 384, each spanning 512 samples.
        const double *from = start + (g.N - length) / 2;
        for (int j = 0; j < blocks; ++j) {
            // Inside a frame, neighbouring blocks share the slope of their own size. Just the
            // first block of a type 4 frame and the last of a type 7 frame have to meet the short
            // slope of the next frame over.
            int blockType = cls == AC_CLASS_SHORT ? 2 : 8;
            if (cls == AC_CLASS_MEDIUM && j == 0 && type == 4)
                blockType = 4;
            if (cls == AC_CLASS_MEDIUM && j == blocks - 1 && type == 7)
                blockType = 7;
            Block(from + j * length, length, blockType, x + j * length);
        }
    }

  private:
    const AcDecoder &State;
};

// Every transition of the encoder's window-type table at least once.
const int TYPE_WALK[] = {0, 0, 1, 2, 2, 3, 0, 6, 7, 2, 4, 7, 2, 3, 1, 2, 4, 8, 8, 5,
                         0, 6, 8, 7, 2, 3, 6, 8, 5, 1, 2, 4, 8, 5, 6, 7, 2, 3, 0};

} // namespace

TEST(AcSynthesis, ImdctMatchesTheDirectFormula)
{
    for (uint32_t key : {0x18080u, 0x14448u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        // A fixed seed keeps a failure repeatable.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-100.0f, 100.0f);
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
            int length =
                cls == 0 ? d.State->Geometry.N : (cls == 1 ? d.State->Geometry.M : d.State->Geometry.S);
            std::vector<float> x(static_cast<size_t>(length));
            for (float &v : x)
                v = value(random);
            std::vector<float> y(static_cast<size_t>(2 * length));
            Imdct(d.State->Arena, x.data(), y.data(), cls, *d.State);
            std::vector<double> expected = DirectImdct(x);
            for (size_t n = 0; n < y.size(); ++n)
                ASSERT_NEAR(y[n], expected[n], 2e-3)
                    << std::hex << key << std::dec << " class " << cls << " n " << n;
        }
    }
    // A single coefficient at k = 0 leaves one cosine, so the output can be checked against a
    // closed form with a much tighter tolerance than the random input allows.
    DecoderHolder d(0x18080);
    std::vector<float> impulse(512, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> y(1024);
    Imdct(d.State->Arena, impulse.data(), y.data(), AC_CLASS_LONG, *d.State);
    for (int n = 0; n < 1024; n += 37)
        EXPECT_NEAR(y[static_cast<size_t>(n)],
                    std::sqrt(2.0 / 512) * std::cos(M_PI / 512 * (n + 0.5 + 256) / 2), 1e-6);
}

TEST(AcSynthesis, PerfectReconstructionOverEveryWindowTransition)
{
    for (uint32_t key : {0x18080u, 0x12224u, 0x14448u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        AcDecoder &s = *d.State;
        int n = s.Geometry.N;
        int frames = static_cast<int>(sizeof(TYPE_WALK) / sizeof(TYPE_WALK[0]));
        // Signal from -N (silent) to the end of the last frame's look-ahead.
        std::vector<double> signal(static_cast<size_t>((frames + 2) * n), 0.0);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> value(-1000.0, 1000.0);
        // The first N samples stay silent because frame 0 has no predecessor to cancel the
        // aliasing in its first half; with zeros there is none.
        for (size_t i = static_cast<size_t>(n); i < signal.size(); ++i)
            signal[i] = value(random) + 3000.0 * std::sin(0.01 * static_cast<double>(i));
        TestMdct mdct(s);
        std::vector<float> x(static_cast<size_t>(n));
        double worst = 0.0;
        for (int t = 0; t < frames; ++t) {
            int type = TYPE_WALK[t];
            // Each block covers 2N samples but moves on by N, so every sample is coded in two
            // consecutive frames.
            mdct.Frame(signal.data() + static_cast<size_t>(t) * static_cast<size_t>(n), type, x.data());
            // The second half of this frame waits in the decoder's overlap for the next call, so
            // the frames must run in order on the same decoder.
            TransformFrame(s.Arena, x.data(), type, AcClassOfType(type), s.Output.data(), &s);
            // Frame t gives back the samples from (t - 1)N, the first half of its block.
            for (int i = 0; i < n; ++i)
                worst = std::max(worst, std::fabs(s.Output[static_cast<size_t>(i)] -
                                                  signal[static_cast<size_t>(t * n + i)]));
        }
        // The signal reaches about 4000, so this bound allows rounding errors but no uncancelled
        // aliasing.
        EXPECT_LT(worst, 0.01) << std::hex << key;
    }
}

TEST(AcSynthesis, ZeroSideChannelGivesEqualLeftAndRight)
{
    DecoderHolder d(0x31110);
    ASSERT_EQ(d.Result, 0);
    AcDecoder &s = *d.State;
    std::mt19937 random(2);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::vector<int16_t> pcm(1024);
    // The types form a valid sequence in which every falling slope meets an equal rising one:
    // long, short, short, medium, medium.
    for (int type : {0, 1, 2, 4, 8}) {
        std::vector<float> x(1024, 0.0f);
        // The first 512 coefficients belong to the first channel. The second stays zero, so no
        // difference between left and right may appear.
        for (int i = 0; i < 512; ++i)
            x[static_cast<size_t>(i)] = value(random);
        TransformFrame(s.Arena, x.data(), type, AcClassOfType(type), s.Output.data(), &s);
        ConvertAcOutput(s.Output.data(), pcm.data(), 512, 2);
        // Counts nonzero samples, because equal channels would prove nothing if both were silent.
        int loud = 0;
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(pcm[static_cast<size_t>(2 * i)], pcm[static_cast<size_t>(2 * i + 1)])
                << type << " " << i;
            loud += pcm[static_cast<size_t>(2 * i)] != 0;
        }
        EXPECT_GT(loud, 0);
    }
}

TEST(AcSynthesis, SilenceAndMediumFrameStart)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcDecoder &s = *d.State;
    std::vector<float> x(512, 0.0f);
    TransformFrame(s.Arena, x.data(), 0, AC_CLASS_LONG, s.Output.data(), &s);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(s.Output[static_cast<size_t>(i)], 0.0f);
    // A medium frame starts with the d = (N - M)/2 samples held in the overlap.
    for (int i = 0; i < 512; ++i)
        s.Overlap[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    // A loud coefficient in the first medium block shows that the block does not reach into the
    // first (512 - 256) / 2 = 128 samples.
    x[3] = 100.0f;
    TransformFrame(s.Arena, x.data(), 8, AC_CLASS_MEDIUM, s.Output.data(), &s);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(s.Output[static_cast<size_t>(i)], static_cast<float>(i + 1));
}

TEST(AcSynthesis, FirstLostFrameWithoutHistoryIsSilent)
{
    // Nothing decoded yet: the history has no spectral peak to extend.
    for (uint32_t key : {0x18080u, 0x32224u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        AcDecoder &s = *d.State;
        // Concealment is chosen by this counter, not by the frame parameters, which stay empty
        // here.
        s.LostFrames = 1;
        AcFrameParams params{};
        SynthesiseAcFrame(s.Arena, params, s.Output.data(), &s);
        int total = s.Geometry.N * s.Geometry.Channels;
        // Comparing with 0 also catches NaN, which equals nothing, as could come out of a division
        // by the level of an empty history.
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(s.Output[static_cast<size_t>(i)], 0.0f) << i;
            ASSERT_EQ(s.Overlap[static_cast<size_t>(i)], 0.0f) << i;
        }
        EXPECT_EQ(s.ConcealedFrames, 1);
    }
}

TEST(AcSynthesis, MissingFramesExtendRepeatFadeAndFallSilent)
{
    DecoderHolder d(0x18080);
    ASSERT_EQ(d.Result, 0);
    AcDecoder &s = *d.State;
    int n = s.Geometry.N;
    // A few frames of a steady tone, coded by the test-side transform.
    std::vector<double> signal(static_cast<size_t>(8 * n), 0.0);
    // 440 Hz at 8000 samples per second, after one silent frame for the start.
    for (size_t i = static_cast<size_t>(n); i < signal.size(); ++i)
        signal[i] = 8000.0 * std::sin(2.0 * M_PI * 440.0 / 8000.0 * static_cast<double>(i));
    TestMdct mdct(s);
    std::vector<float> x(static_cast<size_t>(n));
    // Four good long frames fill the overlap and the history that concealment draws on.
    for (int t = 0; t < 4; ++t) {
        mdct.Frame(signal.data() + t * n, 0, x.data());
        TransformFrame(s.Arena, x.data(), 0, AC_CLASS_LONG, s.Output.data(), &s);
    }
    // Copied before the first loss, because that call replaces the overlap with the synthetic
    // frame.
    std::vector<float> overlapBefore(s.Overlap.begin(), s.Overlap.begin() + n);
    AcFrameParams params{};
    std::vector<std::vector<float>> outputs;
    std::vector<std::vector<float>> overlaps;
    // The count goes up by one per call, as in a run of losses, since the treatment depends on how
    // many frames have gone missing in a row.
    for (int lost = 1; lost <= 6; ++lost) {
        s.LostFrames = lost;
        SynthesiseAcFrame(s.Arena, params, s.Output.data(), &s);
        outputs.emplace_back(s.Output.begin(), s.Output.begin() + n);
        overlaps.emplace_back(s.Overlap.begin(), s.Overlap.begin() + n);
        for (float v : outputs.back())
            ASSERT_TRUE(std::isfinite(v)) << lost;
        EXPECT_EQ(s.ConcealedFrames, lost);
    }
    // First loss: the last frame's tail plus a periodic extension, so it
    // differs from the tail alone and stays within the tone's level.
    double energy = 0.0, difference = 0.0;
    for (int i = 0; i < n; ++i) {
        energy += outputs[0][static_cast<size_t>(i)] * outputs[0][static_cast<size_t>(i)];
        difference += std::fabs(outputs[0][static_cast<size_t>(i)] - overlapBefore[static_cast<size_t>(i)]);
        // The limit is two and a half times the tone's amplitude of 8000, wide enough for the
        // extension added to the tail but not for a runaway sum.
        EXPECT_LT(std::fabs(outputs[0][static_cast<size_t>(i)]), 20000.0f);
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_GT(difference, 1.0);
    // Losses 2 and 3 repeat the synthetic frame held in the overlap.
    EXPECT_EQ(outputs[1], overlaps[0]);
    // Losses 2 and 3 must leave the overlap as it is, because the fade of loss 4 still starts from
    // the same synthetic frame.
    EXPECT_EQ(outputs[2], overlaps[0]);
    // Loss 4 fades it with the falling long slope and clears the overlap.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(outputs[3][static_cast<size_t>(i)],
                  overlaps[0][static_cast<size_t>(i)] * s.LongSlope[static_cast<size_t>(n - 1 - i)]);
    for (float v : overlaps[3])
        EXPECT_EQ(v, 0.0f);
    // Then silence.
    for (float v : outputs[4])
        EXPECT_EQ(v, 0.0f);
    for (float v : outputs[5])
        EXPECT_EQ(v, 0.0f);
}

TEST(AcSynthesis, GoodFrameAfterConcealmentMergesTheOverlap)
{
    // Three long-block types that rise on the long, the short and the medium slope, so each one
    // merges the held frame with a different shape.
    for (int type : {0, 3, 5}) {
        DecoderHolder d(0x18080);
        ASSERT_EQ(d.Result, 0);
        AcDecoder &s = *d.State;
        int n = s.Geometry.N;
        std::vector<double> signal(static_cast<size_t>(6 * n), 0.0);
        for (size_t i = static_cast<size_t>(n); i < signal.size(); ++i)
            signal[i] = 5000.0 * std::sin(0.21 * static_cast<double>(i));
        TestMdct mdct(s);
        std::vector<float> x(static_cast<size_t>(n));
        for (int t = 0; t < 3; ++t) {
            mdct.Frame(signal.data() + t * n, 0, x.data());
            TransformFrame(s.Arena, x.data(), 0, AC_CLASS_LONG, s.Output.data(), &s);
        }
        // A single loss leaves a synthetic frame in the overlap. It is plain signal without window
        // or aliasing, so the next good frame cannot simply be added to it.
        s.LostFrames = 1;
        AcFrameParams params{};
        SynthesiseAcFrame(s.Arena, params, s.Output.data(), &s);
        ASSERT_EQ(s.ConcealedFrames, 1);
        std::vector<float> held(s.Overlap.begin(), s.Overlap.begin() + n);
        // The shape belongs to the new frame's rising slope and is read backwards here, so the
        // held frame fades out as the new one fades in.
        const float *shape = type == 3 ? s.ShapeB.data() : (type == 5 ? s.ShapeA.data() : s.LongSlope.data());
        std::vector<double> t(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            t[static_cast<size_t>(i)] = held[static_cast<size_t>(i)] * shape[n - 1 - i];
        // Adding each sample to its mirror image imitates the aliasing in the second half of a
        // transform block: for n = 512, samples 0 and 511 both get their sum. The aliasing of the
        // new frame then has its counterpart to cancel against.
        for (int k = 0; k < n / 2; ++k) {
            double sum = t[static_cast<size_t>(k)] + t[static_cast<size_t>(n - 1 - k)];
            t[static_cast<size_t>(k)] = t[static_cast<size_t>(n - 1 - k)] = sum;
        }
        // A frame of zero coefficients shows the merged overlap as its output.
        std::fill(x.begin(), x.end(), 0.0f);
        // Marks the frame as good; ConcealedFrames is still 1 and tells the transform to merge.
        // The transform then sets it back to 0.
        s.LostFrames = 0;
        TransformFrame(s.Arena, x.data(), type, AC_CLASS_LONG, s.Output.data(), &s);
        EXPECT_EQ(s.ConcealedFrames, 0);
        EXPECT_EQ(s.LastType, type);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(s.Output[static_cast<size_t>(i)], t[static_cast<size_t>(i)] * shape[n - 1 - i], 1e-2)
                << type << " " << i;
    }
}

TEST(AcSynthesis, StreamWithMissingFramesNeverGivesNaN)
{
    for (uint32_t key : {0x18080u, 0x11110u, 0x31110u, 0x12224u, 0x32224u}) {
        DecoderHolder d(key);
        ASSERT_EQ(d.Result, 0);
        std::mt19937 random(key);
        // Type 15 marks a missing frame. The list covers losses before any good frame, a run of
        // six that goes all the way to silence, and single losses between different window types.
        const int types[] = {15, 15, 0, 0, 15, 15, 15, 15, 15, 15, 1, 2, 15, 3, 15, 15, 0, 6, 8, 15, 5};
        AcTestBitWriter writer;
        for (int type : types)
            WriteRandomAcFrame(*d.State, type, random, &writer);
        writer.Write(0, 8);
        // The read position is handed over by address and runs on through the stream, so it must
        // live outside the frame loop.
        uint32_t byte = 0, bit = 0;
        int total = d.State->Geometry.N * d.State->Geometry.Channels;
        std::vector<int16_t> samples(static_cast<size_t>(total));
        for (size_t f = 0; f < sizeof(types) / sizeof(types[0]); ++f) {
            // Missing frames must also report success and still deliver a full frame of samples.
            ASSERT_EQ(DecodeAcFrame(d.State, writer.Bytes.data(), static_cast<uint32_t>(writer.Bytes.size()),
                                    &byte, &bit, samples.data()),
                      CODEC_OK);
            // The check looks at the float output, because the 16-bit samples cannot represent a
            // NaN and would hide it.
            for (int i = 0; i < total; ++i)
                ASSERT_TRUE(std::isfinite(d.State->Output[static_cast<size_t>(i)]))
                    << std::hex << key << " " << f;
        }
    }
}

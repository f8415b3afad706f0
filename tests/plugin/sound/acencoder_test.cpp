/*
 * Exercises the encoder stage by stage and as a whole: set-up by key, transform, window switching,
 * LSPs, pruning, pitch search, gain indices and bit packing. Results are held against a direct
 * formula, a decoder opened with the same key, or counts worked out by hand. An encoder carries
 * sample history from one call to the next, so frames are coded in order and a test that needs a
 * fresh start makes a new EncoderHolder. Whole frames go into a 558-byte ring from bit 0, so the
 * position left after a call gives the frame's length, modulo the ring.
 */
#include "acencoder.h"

#include "acprimitives.h"
#include "acspectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Owns one encoder for the length of a scope, so a test that returns early through an ASSERT still
// frees it. Keep it a local and do not copy it: a copy would hold the same State pointer and both
// destructors would free it.
struct EncoderHolder
{
    // State is already null when the body runs, because member initialisers come first. After a
    // refused key the tests can therefore expect a null State.
    explicit EncoderHolder(uint32_t key) { Result = IniEncAc(&State, key); }
    ~EncoderHolder() { FreeAcEncoder(&State); }
    AcEncoder *State = nullptr;
    int Result = 1;
};

// Codes frames of the given samples (N per call, mono) and returns the params of each call.
std::vector<AcFrameParams> CodeFrames(AcEncoder *s, const std::vector<int16_t> &signal)
{
    // Counts interleaved samples over all channels, so a stereo state with N = 512 takes 1024
    // values per call.
    int n = s->Shared->Geometry.N * s->Shared->Geometry.Channels;
    std::vector<AcFrameParams> out;
    std::vector<uint8_t> ring(558);
    // Only whole frames are coded. A tail shorter than n is dropped, and a signal shorter than one
    // frame gives an empty result.
    for (size_t start = 0; start + static_cast<size_t>(n) <= signal.size(); start += static_cast<size_t>(n)) {
        // Starting at bit 0 for each frame means every frame overwrites the one before; only the
        // params outlive the call.
        uint32_t byte = 0, bit = 0;
        AcFrameParams p{};
        EncodeAcFrame(s, signal.data() + start, ring.data(), 558, &byte, &bit, &p);
        out.push_back(p);
    }
    return out;
}

} // namespace

TEST(AcEncoder, SetUpAcceptsTheTableKeysAndRefusesOthers)
{
    for (uint32_t key : {0x18080u, 0x11110u, 0x31110u, 0x12224u, 0x32224u}) {
        EncoderHolder e(key);
        EXPECT_EQ(e.Result, 0) << std::hex << key;
        ASSERT_NE(e.State, nullptr);
        // History holds three frames for each channel: 3 * 1 * 512 = 1536 samples for key 0x18080.
        EXPECT_EQ(e.State->History.size(),
                  3u * e.State->Shared->Geometry.Channels * e.State->Shared->Geometry.N);
    }
    // A refused key reports 1 and leaves no state behind. The holder's destructor still runs, so
    // FreeAcEncoder has to accept a pointer to a null state.
    EncoderHolder bad(0x18090);
    EXPECT_EQ(bad.Result, 1);
    EXPECT_EQ(bad.State, nullptr);
}

// Compares the fast transform with the plain double-precision sum over 2 * length inputs for each
// of the length outputs. The sum costs length squared steps, which is affordable for these sizes
// only because each is run once.
TEST(AcEncoder, ForwardTransformMatchesTheDirectFormula)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (int length : {32, 64, 256, 1024, 2048}) {
        std::vector<float> y(static_cast<size_t>(2 * length));
        for (float &v : y)
            v = value(random);
        std::vector<float> x(static_cast<size_t>(length));
        ForwardMdct(y.data(), x.data(), length);
        double worst = 0.0, peak = 0.0;
        for (int k = 0; k < length; ++k) {
            double sum = 0.0;
            for (int n = 0; n < 2 * length; ++n)
                sum += y[static_cast<size_t>(n)] *
                       std::cos(M_PI / length * (n + 0.5 + length / 2.0) * (k + 0.5));
            // The scale sqrt(2 / length) belongs to the transform's contract: for length 32 it is
            // 0.25. A transform scaled in another way would fail here even with the right shape.
            sum *= std::sqrt(2.0 / length);
            worst = std::max(worst, std::fabs(sum - x[static_cast<size_t>(k)]));
            peak = std::max(peak, std::fabs(sum));
        }
        // The bound is relative to the largest coefficient, since single-precision error grows
        // with the signal. A peak of 50000 allows an error of 5.
        EXPECT_LT(worst, 1e-4 * peak) << length;
    }
}

TEST(AcEncoder, WindowTypesOfSilenceAnOnsetAndAModerateRise)
{
    const int n = 512;
    {
        EncoderHolder e(0x18080);
        ASSERT_EQ(e.Result, 0);
        auto frames = CodeFrames(e.State, std::vector<int16_t>(10 * n, 0));
        for (const AcFrameParams &p : frames) {
            EXPECT_EQ(p.WindowType, 0u);
            EXPECT_EQ(p.BlockClass, static_cast<uint32_t>(AC_CLASS_LONG));
            EXPECT_EQ(p.Sparseness, 0u);
        }
    }
    // Both noise signals below draw from this one generator in turn. Changing the length of the
    // first signal changes the samples of the second, and possibly the window types it gives.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    {
        // Quiet noise, then loud noise from the middle of frame 6.
        EncoderHolder e(0x18080);
        std::vector<int16_t> signal(14 * n);
        // The step falls at sample 6 * 512 + 256 = 3328, so frame 6 starts quiet and ends loud.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<int16_t>(noise(random) * (i < 6 * n + n / 2 ? 30.0f : 8000.0f));
        auto frames = CodeFrames(e.State, signal);
        std::vector<uint32_t> types;
        for (const AcFrameParams &p : frames)
            types.push_back(p.WindowType);
        size_t first = 0;
        // Finds where the encoder first leaves type 0 instead of fixing a frame number, so the
        // test pins the order of the types and not the delay of the detector.
        while (first < types.size() && types[first] == 0)
            ++first;
        // Guards the three reads that follow; it also fails when no switch happened at all, since
        // first then equals the size.
        ASSERT_LT(first + 2, types.size()) << ::testing::PrintToString(types);
        // Type 1 still has the class of type 0 in AcClassOfType, while type 2 has another. The
        // long class is thus left through a transitional window, one frame ahead of the change of
        // class.
        EXPECT_EQ(types[first], 1u);
        EXPECT_EQ(types[first + 1], 2u);
        EXPECT_TRUE(types[first + 2] == 2 || types[first + 2] == 3 || types[first + 2] == 4)
            << types[first + 2];
    }
    {
        // A rise to ten times the level from frame 6 on: noise sets the less
        // sensitive thresholds, the detector measures about the square root of
        // the level, and a step enters its window a quarter at a time.
        EncoderHolder e(0x18080);
        std::vector<int16_t> signal(16 * n);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<int16_t>(noise(random) * (i < 6 * n + n / 2 ? 500.0f : 5000.0f));
        auto frames = CodeFrames(e.State, signal);
        std::vector<uint32_t> types;
        for (const AcFrameParams &p : frames)
            types.push_back(p.WindowType);
        // Frames 0 to 3 are passed over, so a switch during start-up is not taken for the rise.
        size_t first = 4;
        while (first < types.size() && types[first] == 0)
            ++first;
        ASSERT_LT(first + 2, types.size()) << ::testing::PrintToString(types);
        // The milder rise takes another route: type 6 again shares the class of type 0, and type 8
        // maps to class 1 where the strong onset above reached class 2. Type 5, allowed as the
        // third, leads back to the class of type 0.
        EXPECT_EQ(types[first], 6u) << ::testing::PrintToString(types);
        EXPECT_EQ(types[first + 1], 8u);
        EXPECT_TRUE(types[first + 2] == 8 || types[first + 2] == 5) << types[first + 2];
    }
}

// The coded block lags the input, so the first call works on history that is still zero. The
// comparison is exact because a transform of zeros leaves no rounding error.
TEST(AcEncoder, FirstCallCodesSilenceWhateverItsInput)
{
    EncoderHolder e(0x18080);
    std::vector<int16_t> loud(512, 12000);
    auto frames = CodeFrames(e.State, loud);
    ASSERT_EQ(frames.size(), 1u);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(e.State->X[static_cast<size_t>(k)], 0.0f);
}

TEST(AcEncoder, StereoInputWithEqualChannelsHasASilentSide)
{
    // X keeps the two coded channels one after the other, 512 lines each, and the second is the
    // side. Equal inputs cancel exactly before the transform, which is why exact zero is expected
    // and no tolerance is needed.
    EncoderHolder e(0x31110);
    // Three stereo frames of 512 samples per channel. One would prove nothing, as the first call
    // codes silence and both halves of X would be zero anyway.
    std::vector<int16_t> signal(2 * 512 * 3);
    for (size_t i = 0; i < signal.size() / 2; ++i)
        signal[2 * i] = signal[2 * i + 1] = static_cast<int16_t>(3000 * std::sin(0.1 * i));
    CodeFrames(e.State, signal);
    for (int k = 0; k < 512; ++k)
        EXPECT_EQ(e.State->X[static_cast<size_t>(512 + k)], 0.0f);
}

// Runs the LSP stage by hand for six frames and feeds its indices to a decoder with the same key.
// QuantiseLsps and DecodeLsps each take a state they may change, so they are called in step, once
// per channel and frame; skipping one side would let the two drift apart.
TEST(AcEncoder, FirstFrameUsesLspModeZeroAndLspsMatchTheDecoder)
{
    for (uint32_t key : {0x18080u, 0x11110u, 0x12224u, 0x31110u}) {
        EncoderHolder e(key);
        AcDecoder *decoder = nullptr;
        ASSERT_EQ(IniDecAc(&decoder, key), 0);
        int c = e.State->Shared->Geometry.Channels;
        int n = e.State->Shared->Geometry.N;
        int order = e.State->Shared->Config->LspOrder;
        std::vector<int16_t> signal(static_cast<size_t>(c * n));
        std::mt19937 random(key);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (int frame = 0; frame < 6; ++frame) {
            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] =
                    static_cast<int16_t>(2000.0 * std::sin(0.05 * (frame * n + i)) + 300 * noise(random));
            // Has to come before the blocks are cut, since it brings the new samples into the
            // encoder's state.
            ConvertAcInput(signal.data(), e.State);
            AcFrameParams p{};
            p.WindowType = 0;
            p.BlockClass = AC_CLASS_LONG;
            // The LSP stage on its own, then the decoder's rebuilding of the same indices.
            std::vector<float> sequence(static_cast<size_t>(2 * n));
            for (int ch = 0; ch < c; ++ch) {
                for (int i = 0; i < n; ++i) {
                    // History is ordered by slot, then channel, then sample. A block of 2n joins
                    // slots 0 and 1 of one channel: with n = 512 and two channels, channel 1 takes
                    // 512 to 1023 and then 1536 to 2047.
                    sequence[static_cast<size_t>(i)] = e.State->History[static_cast<size_t>(ch * n + i)];
                    sequence[static_cast<size_t>(n + i)] =
                        e.State->History[static_cast<size_t>(c * n + ch * n + i)];
                }
                std::vector<float> windowed(static_cast<size_t>(2 * n));
                WindowBlock(sequence.data(), sequence.data() + n, windowed.data(), 0, *e.State);
                double alpha[AC_LSP_MAX_ORDER + 1];
                AnalyseLpc(windowed.data(), 2 * n, alpha, *e.State);
                float lsp[AC_LSP_MAX_ORDER], quantised[AC_LSP_MAX_ORDER], decoded[AC_LSP_MAX_ORDER];
                LpcToLsp(alpha, lsp, *e.State);
                // LSPs must come out in ascending order. Equal neighbours are let through here
                // because the quantiser is what enforces a gap.
                for (int i = 1; i < order; ++i)
                    EXPECT_GE(lsp[i], lsp[i - 1]);
                QuantiseLsps(ch, lsp, quantised, p.Lsp[ch], e.State);
                // Nothing has been coded before frame 0, so the mode index in Lsp[ch][0] has to be
                // 0 there; later frames are free to choose.
                if (frame == 0) {
                    EXPECT_EQ(p.Lsp[ch][0], 0u);
                }
                // The decoder gets only the indices. Agreement within 1e-5 shows that the encoder
                // goes on with the same values the decoder will have.
                DecodeLsps(ch, p.Lsp[ch], decoded, decoder);
                for (int i = 0; i < order; ++i)
                    EXPECT_NEAR(quantised[i], decoded[i], 1e-5f) << frame << " " << i;
                // Quantised neighbours stay at least 0.0001 apart; the 1e-6 taken off allows for
                // rounding in the float subtraction.
                for (int i = 1; i < order; ++i)
                    EXPECT_GE(quantised[i] - quantised[i - 1], 0.0001f - 1e-6f);
            }
            // Does the history shift by hand, one slot of c * n samples, so that the next block
            // overlaps this one by half. The ranges overlap, which std::copy permits because the
            // destination starts before the source.
            size_t slot = static_cast<size_t>(c * n);
            std::copy(e.State->History.begin() + static_cast<long>(slot), e.State->History.end(),
                      e.State->History.begin());
        }
        FreeAcDecoder(&decoder);
    }
}

// A silent block has no correlation to work with, so the predictor has to come out as zeros and
// not as the result of a division by zero energy.
TEST(AcEncoder, SilentChannelGivesAFlatPredictorAndEvenLsps)
{
    EncoderHolder e(0x18080);
    std::vector<float> block(1024, 0.0f);
    double alpha[AC_LSP_MAX_ORDER + 1];
    AnalyseLpc(block.data(), 1024, alpha, *e.State);
    int order = e.State->Shared->Config->LspOrder;
    for (int i = 1; i <= order; ++i)
        EXPECT_NEAR(alpha[i], 0.0, 1e-9);
    float lsp[AC_LSP_MAX_ORDER];
    LpcToLsp(alpha, lsp, *e.State);
    // With a flat predictor the LSP roots lie evenly on the half circle, at multiples of pi /
    // (order + 1). An order of 16, for instance, would put them about 0.185 apart, well above the
    // 0.02 tolerance, so a skipped or doubled root would show.
    double step = M_PI / (order + 1);
    for (int i = 0; i < order; ++i)
        EXPECT_NEAR(lsp[i], step * (i + 1), 0.02) << i;
}

// The flag is 1 when the integer part of E0 is not below that of E1. So 3.1 against 3.9 gives 1,
// as both truncate to 3, while 2.5 against 3.1 gives 0; comparing the floats directly would get
// the former wrong.
TEST(AcEncoder, EnvelopePredictionFlagComparesIntegerParts)
{
    struct Case
    {
        float E0, E1;
        int Flag;
    };
    for (Case c : {Case{3.9f, 3.1f, 1}, Case{2.5f, 3.1f, 0}, Case{3.1f, 3.9f, 1}, Case{10.0f, 2.0f, 1},
                   Case{0.0f, 0.0f, 1}})
        EXPECT_EQ(ChooseEnvelopePrediction(c.E0, c.E1), c.Flag) << c.E0 << " " << c.E1;
}

TEST(AcEncoder, SparsenessKeepsSeventyPercentOfLongBlocks)
{
    EncoderHolder e(0x18080);
    AcFrameParams p{};
    p.BlockClass = AC_CLASS_LONG;
    p.Sparseness = 1;
    // Distinct magnitudes leave no ties, so the count kept depends on the level alone: 0.7 * 512 =
    // 358.4, cut down to 358.
    for (int k = 0; k < 512; ++k)
        e.State->X[static_cast<size_t>(k)] = static_cast<float>(k + 1);
    PruneSpectrum(e.State, p);
    int kept = 0;
    for (int k = 0; k < 512; ++k)
        kept += e.State->X[static_cast<size_t>(k)] != 0.0f;
    EXPECT_EQ(kept, 358);
    p.Sparseness = 0;
    // PruneSpectrum works in place, so the spectrum has to be filled again before the second run.
    // Level 0 must leave all 512 lines.
    for (int k = 0; k < 512; ++k)
        e.State->X[static_cast<size_t>(k)] = 1.0f;
    PruneSpectrum(e.State, p);
    kept = 0;
    for (int k = 0; k < 512; ++k)
        kept += e.State->X[static_cast<size_t>(k)] != 0.0f;
    EXPECT_EQ(kept, 512);

    // At 6 kbit/s the top quarter is silent (its weight base 1/E is 1e-5)
    // and the level keeps 0.7 of the remaining 384.
    EncoderHolder narrow(0x18060);
    ASSERT_EQ(narrow.Result, 0);
    p.Sparseness = 1;
    for (int k = 0; k < 512; ++k) {
        narrow.State->X[static_cast<size_t>(k)] = static_cast<float>(k + 1);
        // A known E of 1 makes the change in the top quarter visible, where 1 / E has to become
        // 1e-5.
        narrow.State->E[static_cast<size_t>(k)] = 1.0f;
    }
    PruneSpectrum(narrow.State, p);
    kept = 0;
    for (int k = 0; k < 512; ++k)
        kept += narrow.State->X[static_cast<size_t>(k)] != 0.0f;
    // 0.7 * 384 = 268.8, cut down to 268. Taking the share of all 512 lines would have given 358.
    EXPECT_EQ(kept, 268);
    // These lines hold the largest values, 385 to 512, and still go: the cut at the top is made by
    // position before size is looked at.
    for (int k = 384; k < 512; ++k) {
        EXPECT_EQ(narrow.State->X[static_cast<size_t>(k)], 0.0f);
        EXPECT_FLOAT_EQ(1.0f / narrow.State->E[static_cast<size_t>(k)], 1e-5f);
    }
}

// With no energy in the spectrum no candidate beats another, and the search has to settle on index
// 0 so that silence codes the same way each time.
TEST(AcEncoder, SilentPitchSearchPicksIndexZero)
{
    EncoderHolder e(0x18080);
    std::vector<float> f(512, 0.0f), env(512, 1.0f);
    EXPECT_EQ(SearchPitch(f.data(), env.data(), *e.State), 0u);
}

TEST(AcEncoder, PitchSearchFindsPlacedHarmonics)
{
    EncoderHolder e(0x18080);
    const AcDecoder &d = *e.State->Shared;
    // Describes the layout of the encoder under test, 512 lines and one channel, so that the peaks
    // are placed where its own search expects them.
    AcPpcShape shape{8, d.Config->PpcLength, d.Geometry.PitchMax, 512, 1};
    for (uint32_t pitch : {40u, 90u, 200u}) {
        std::vector<float> values(static_cast<size_t>(shape.PpcLength), 1000.0f), f(512), env(512, 1.0f);
        // Builds a spectrum that holds nothing but the harmonics of one pitch index; the search
        // then has to get back to that pitch from the lines alone.
        PlacePeriodicPeaks(&pitch, values.data(), f.data(), shape);
        uint32_t found = SearchPitch(f.data(), env.data(), *e.State);
        float a = 0.0f, b = 0.0f;
        int wa = 0, wb = 0;
        PeriodicSpacing(shape, pitch, &a, &wa);
        PeriodicSpacing(shape, found, &b, &wb);
        // Spacings are compared and not indices, since a neighbouring index can fit the same lines
        // nearly as well. The limit is 2 percent: a spacing of 20 lines may be off by 0.4.
        EXPECT_NEAR(b, a, 0.02f * a) << pitch << " found " << found;
    }
}

// Indices have to stay between 0 and the step count for any input, since 255 is the most that
// eight bits hold and 31 the most that five hold. Zero and negative gains both go to index 0.
TEST(AcEncoder, GainQuantiserStaysInRange)
{
    float q = 0.0f, inverse = 0.0f;
    EXPECT_EQ(AcQuantiseGain(0.0f, 13000.0f, 100.0f, 13000.0f / 255, 255, &q, &inverse), 0);
    EXPECT_EQ(AcQuantiseGain(-5.0f, 13000.0f, 100.0f, 13000.0f / 255, 255, &q, &inverse), 0);
    // The clipped maximum lands on the last index or, by the step's rounding, just below it.
    int top = AcQuantiseGain(1e9f, 13000.0f, 100.0f, 13000.0f / 255, 255, &q, &inverse);
    EXPECT_TRUE(top == 254 || top == 255) << top;
    int subTop = AcQuantiseGain(1e9f, 4500.0f, 100.0f, 4500.0f / 31, 31, &q, &inverse);
    EXPECT_TRUE(subTop == 30 || subTop == 31) << subTop;
}

// Codes twelve frames for each of the 18 keys and reads the ring back with the decoder's field
// lists. This ties three things together: the bit position, the values packed from the params, and
// the bits actually written.
TEST(AcEncoder, EncodedFramesDecodeToTheIndicesWritten)
{
    // Every accepted key, mono and stereo.
    std::vector<uint32_t> keys;
    for (uint32_t low : {0x8060u, 0x8080u, 0x1110u, 0x1616u, 0x2224u, 0x2232u, 0x4432u, 0x4440u, 0x4448u})
        for (uint32_t mode : {0x10000u, 0x30000u})
            keys.push_back(mode | low);
    for (uint32_t key : keys) {
        EncoderHolder e(key);
        ASSERT_EQ(e.Result, 0) << std::hex << key;
        AcDecoder *decoder = nullptr;
        ASSERT_EQ(IniDecAc(&decoder, key), 0);
        int c = e.State->Shared->Geometry.Channels;
        int n = e.State->Shared->Geometry.N;
        std::mt19937 random(key);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::vector<int16_t> signal(static_cast<size_t>(12 * c * n));
        // The level steps from 300 to 6000 at frame 6, which gives the encoder a reason to leave
        // the long class and use other field lists.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<int16_t>(noise(random) * (i < signal.size() / 2 ? 300.0f : 6000.0f));
        std::vector<uint8_t> ring(558);
        std::vector<uint16_t> values(AC_MAX_FIELDS + 3), read(AC_MAX_FIELDS + 3);
        for (int frame = 0; frame < 12; ++frame) {
            uint32_t byte = 0, bit = 0;
            AcFrameParams p{};
            EncodeAcFrame(e.State, signal.data() + frame * c * n, ring.data(), 558, &byte, &bit, &p);
            // Each class has its own field list, so the window type has to be known before the
            // length or the fields can be checked.
            int cls = AcClassOfType(static_cast<int>(p.WindowType));
            // A frame of exactly 558 bytes wraps to the ring's start.
            EXPECT_EQ(byte * 8 + bit, decoder->Fields.Sum[cls] % (558u * 8)) << std::hex << key;
            PackFrameValues(p, values.data(), *e.State->Shared);
            uint32_t rb = 0, rbit = 0;
            UnpackFields(ring.data(), read.data(), 558, &rb, &rbit, decoder->Fields);
            // The packed value is masked to its field's width here, so one that is too wide could
            // still pass: in a 7-bit field 0x85 and 0x05 look alike. The loop after this one
            // catches that case.
            for (int f = 0; f < decoder->Fields.Count[cls]; ++f)
                ASSERT_EQ(read[static_cast<size_t>(f)],
                          values[static_cast<size_t>(f)] & ((1u << decoder->Fields.Widths[cls][f]) - 1))
                    << std::hex << key << " frame " << frame << " field " << f;
            // Every written value fits its field.
            for (int f = 0; f < decoder->Fields.Count[cls]; ++f)
                ASSERT_LT(values[static_cast<size_t>(f)], 1u << decoder->Fields.Widths[cls][f])
                    << std::hex << key << " frame " << frame << " field " << f;
        }
        FreeAcDecoder(&decoder);
    }
}

// Each case writes one value and checks where the position ends, then reads the value back from
// the same start. Starting at bit 6, four bits reach 6 + 4 = 10, which is byte 1, bit 2; 17 bits
// from 0 end at byte 2, bit 1.
TEST(AcEncoder, WriteBitsPositions)
{
    struct Case
    {
        uint32_t Byte, Bit;
        uint32_t Value;
        int Width;
        uint32_t EndByte, EndBit;
    };
    const Case cases[] = {
        {0, 6, 0xF, 4, 1, 2},      // two bits here, two in the next byte
        {0, 1, 0x7F, 7, 1, 0},     // fills the byte exactly
        {3, 4, 0xABC, 12, 1, 0},   // wraps past the end of a 4-byte ring
        {0, 0, 0x1FFFF, 17, 2, 1}, // three bytes
    };
    for (const Case &c : cases) {
        // Old contents are all ones, so a byte entered at bit 0 must be replaced and not merely
        // ORed into. In the wrapping case byte 0 has to go from 0xFF to 0xAB.
        std::vector<uint8_t> ring(4, 0xFF);
        uint32_t byte = c.Byte, bit = c.Bit;
        // A byte already begun keeps ones in its used low bits and zeros above, as an earlier
        // write would leave it: for bit 6 that is 0x3F.
        if (c.Bit != 0)
            ring[c.Byte] = static_cast<uint8_t>((1u << c.Bit) - 1);
        WriteBits(ring.data(), 4, &byte, &bit, c.Value, c.Width);
        EXPECT_EQ(byte, c.EndByte);
        EXPECT_EQ(bit, c.EndBit);
        uint32_t rb = c.Byte, rbit = c.Bit;
        EXPECT_EQ(ReadBits(ring.data(), 4, &rb, &rbit, c.Width), c.Value);
    }
}

// Fixes the frame length of five keys as a byte and bit position. Key 0x12224 has 1116 bits, which
// is 139 * 8 + 4, so it alone ends inside a byte.
TEST(AcEncoder, FrameEndsWhereItsBitsEnd)
{
    struct Case
    {
        uint32_t Key;
        uint32_t EndByte, EndBit;
    };
    for (Case c : {Case{0x18080, 64, 0}, Case{0x12224, 139, 4}, Case{0x11110, 58, 0}, Case{0x31110, 116, 0},
                   Case{0x32224, 279, 0}}) {
        EncoderHolder e(c.Key);
        int total = e.State->Shared->Geometry.Channels * e.State->Shared->Geometry.N;
        std::vector<int16_t> samples(static_cast<size_t>(total), 100);
        std::vector<uint8_t> ring(558, 0xEE);
        uint32_t byte = 0, bit = 0;
        // The params argument is optional; null here checks that the encoder does not write
        // through it.
        EncodeAcFrame(e.State, samples.data(), ring.data(), 558, &byte, &bit, nullptr);
        EXPECT_EQ(byte, c.EndByte) << std::hex << c.Key;
        EXPECT_EQ(bit, c.EndBit) << std::hex << c.Key;
        if (c.EndBit != 0) {
            // The ring was filled with 0xEE, so the unused high bits of the last byte read as zero
            // only if the writer cleared them.
            EXPECT_EQ(ring[c.EndByte] >> c.EndBit, 0);
        }
    }
}

// Drives the encoder with inputs at the limits of 16 bits and with near silence, then decodes each
// frame. Every stage has to stay finite, since a NaN or infinity turned into an index would give
// an arbitrary field value.
TEST(AcEncoder, ExtremeInputsCodeToFiniteFramesThatFitTheirFields)
{
    struct Signal
    {
        const char *Name;
        int16_t (*Sample)(size_t i);
    };
    // The index runs over interleaved samples, so for a stereo key the alternation becomes a
    // steady 32767 on one channel and -32768 on the other, the largest side signal possible. The
    // impulses leave whole frames silent: with 512 samples per frame they fall in frames 0, 2 and
    // 5 only.
    const Signal signals[] = {
        {"full-scale alternation",
         [](size_t i) { return static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768); }},
        {"full-scale DC", [](size_t) { return static_cast<int16_t>(32767); }},
        {"lone impulses", [](size_t i) { return static_cast<int16_t>(i % 1500 == 7 ? -32768 : 0); }},
        {"square wave", [](size_t i) { return static_cast<int16_t>((i / 37) % 2 == 0 ? 30000 : -30000); }},
        {"least bit", [](size_t i) { return static_cast<int16_t>(i % 3 == 0 ? 1 : 0); }},
    };
    for (uint32_t key : {0x18080u, 0x32224u, 0x31110u}) {
        for (const Signal &signal : signals) {
            EncoderHolder e(key);
            AcDecoder *decoder = nullptr;
            ASSERT_EQ(IniDecAc(&decoder, key), 0);
            int total = e.State->Shared->Geometry.Channels * e.State->Shared->Geometry.N;
            std::vector<int16_t> samples(static_cast<size_t>(total));
            std::vector<uint8_t> ring(558);
            std::vector<int16_t> out(static_cast<size_t>(total));
            std::vector<uint16_t> values(AC_MAX_FIELDS + 3);
            for (int frame = 0; frame < 8; ++frame) {
                for (int i = 0; i < total; ++i)
                    samples[static_cast<size_t>(i)] = signal.Sample(static_cast<size_t>(frame * total + i));
                uint32_t byte = 0, bit = 0;
                AcFrameParams p{};
                EncodeAcFrame(e.State, samples.data(), ring.data(), 558, &byte, &bit, &p);
                for (float v : e.State->W)
                    ASSERT_TRUE(std::isfinite(v)) << signal.Name;
                int cls = AcClassOfType(static_cast<int>(p.WindowType));
                PackFrameValues(p, values.data(), *e.State->Shared);
                for (int f = 0; f < decoder->Fields.Count[cls]; ++f)
                    ASSERT_LT(values[static_cast<size_t>(f)], 1u << decoder->Fields.Widths[cls][f])
                        << signal.Name << " field " << f;
                uint32_t rb = 0, rbit = 0;
                ASSERT_EQ(DecodeAcFrame(decoder, ring.data(), 558, &rb, &rbit, out.data()), CODEC_OK);
                // The 16-bit samples in out could not show a NaN or infinity, so the check reads
                // the decoder's Output instead.
                for (int i = 0; i < total; ++i)
                    ASSERT_TRUE(std::isfinite(decoder->Output[static_cast<size_t>(i)])) << signal.Name;
            }
            FreeAcDecoder(&decoder);
        }
    }
}

// The trainer's tap sees the rows the envelope and periodic searches chose and
// leaves the coded frames as they are.
TEST(AcEncoder, TrainingTapRecordsTheChosenRowsWithoutChangingTheFrames)
{
    // Two encoders with the same key get the same samples, one of them with a tap. Any difference
    // in their params can then only come from the tap.
    for (uint32_t key : {0x18080u, 0x12224u, 0x32224u}) {
        EncoderHolder plain(key), tapped(key);
        ASSERT_EQ(plain.Result, 0);
        ASSERT_EQ(tapped.Result, 0);
        const AcDecoder &d = *tapped.State->Shared;
        const int n = d.Geometry.N, c = d.Geometry.Channels;
        std::vector<int16_t> signal(static_cast<size_t>(12 * n * c));
        std::mt19937 random(9);
        std::normal_distribution<double> noise(0.0, 300.0);
        for (size_t i = 0; i < signal.size() / static_cast<size_t>(c); ++i) {
            double t = static_cast<double>(i) / n;
            double burst = t > 6.3 && t < 6.6 ? 8000.0 : 0.0; // an onset for block switching
            double s =
                3000.0 * std::sin(0.07 * static_cast<double>(i)) + noise(random) + burst * std::sin(0.9 * i);
            for (int ch = 0; ch < c; ++ch)
                signal[i * static_cast<size_t>(c) + static_cast<size_t>(ch)] =
                    static_cast<int16_t>(s / (ch + 1));
        }
        std::vector<uint8_t> ring(558);
        int classes = 0;
        for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(n * c)) {
            // A fresh tap for each frame keeps the record counts below to one frame; a reused one
            // would go on growing.
            AcTrainingTap tap;
            tapped.State->Tap = &tap;
            AcFrameParams a{}, b{};
            uint32_t byte = 0, bit = 0;
            EncodeAcFrame(plain.State, signal.data() + start, ring.data(), 558, &byte, &bit, &a);
            byte = bit = 0;
            EncodeAcFrame(tapped.State, signal.data() + start, ring.data(), 558, &byte, &bit, &b);
            // The tap goes out of scope at the end of this pass, so the encoder must not keep
            // pointing at it.
            tapped.State->Tap = nullptr;
            // Compares every byte, including fields the frame's class does not use, so both
            // structs have to start zeroed.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << std::hex << key;
            const int cls = static_cast<int>(b.BlockClass);
            classes |= 1 << cls;
            const int blocks = cls == AC_CLASS_LONG     ? 1
                               : cls == AC_CLASS_MEDIUM ? d.Config->MediumBlocks
                                                        : d.Config->ShortBlocks;
            const int parts = cls == AC_CLASS_LONG     ? d.Config->EnvLongParts
                              : cls == AC_CLASS_MEDIUM ? d.Config->EnvMediumParts
                                                       : d.Config->EnvShortParts;
            // One record is expected for each channel and block, and b.Envelope lists the rows of
            // those blocks one after the other: with three parts, block 2 starts at row 6.
            ASSERT_EQ(tap.Envelopes.size(), static_cast<size_t>(c * blocks));
            for (size_t block = 0; block < tap.Envelopes.size(); ++block) {
                EXPECT_EQ(tap.Envelopes[block].Class, cls);
                EXPECT_EQ(tap.Envelopes[block].Alpha > 0.0f, b.Predict[block] != 0);
                for (int t = 0; t < parts; ++t)
                    EXPECT_EQ(tap.Envelopes[block].Rows[t],
                              b.Envelope[block * static_cast<size_t>(parts) + t]);
            }
            // The periodic search belongs to the long class; for the others the tap must hold no
            // such records.
            const size_t ppc = cls == AC_CLASS_LONG ? static_cast<size_t>(d.Layout.Ppc.Count) : 0u;
            ASSERT_EQ(tap.Ppc.size(), ppc);
            for (size_t v = 0; v < ppc; ++v) {
                EXPECT_EQ(tap.Ppc[v].First, b.PpcFirst[v]);
                EXPECT_EQ(tap.Ppc[v].Second, b.PpcSecond[v]);
                EXPECT_EQ(tap.Ppc[v].Length, static_cast<int>(d.Layout.Ppc.Lengths[v]));
            }
        }
        // Without a long frame the loop over the periodic vectors would never have run, and the
        // test would pass without checking them.
        EXPECT_NE(classes & 1, 0) << std::hex << key; // long frames were coded
    }
}

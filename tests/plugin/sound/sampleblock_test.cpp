/*
 * Checks the block coders for 16-bit samples and for bytes, from whole sample blocks down to the
 * zlib streams, transform, run code and band splitting inside them. Encode and Decode wrap the two
 * main calls and check sizes and counts, so most tests compare samples, look at header and payload
 * bytes, or damage a block and expect a refusal. Blocks nest: a sample block can hold another
 * sample block or several byte blocks, each with its own twelve-byte header. The transform
 * quantiser works through a CQuantiserState that the caller supplies. A small test of a list of
 * 24-bit values closes the file.
 */
#include "bandcoder.h"
#include "sampleblock.h"
#include "transformquantiser.h"
#include "triplebytelist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// Two sines plus noise from -32 to 31, the same on each run for a given seed. The peak is at most
// 1.3 times the amplitude plus 32, so amplitudes above about 25180 could leave the 16-bit range.
Samples Tone(size_t n, double amplitude = 8000.0, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(i * 0.031) +
                                               amplitude * 0.3 * std::sin(i * 0.27) +
                                               static_cast<double>(rng() % 64) - 32.0));
    return s;
}

Bytes Encode(const Samples &s, uint32_t flags, CQuantiserState *state = nullptr)
{
    Bytes out;
    uint32_t size = 0;
    EXPECT_EQ(EncodeSampleBlock(out, s.data(), &size, static_cast<uint32_t>(s.size()), flags, state), 0);
    // The size reported by the encoder must be the length of the whole block, header included.
    EXPECT_EQ(size, out.size());
    return out;
}

int32_t Decode(const Bytes &block, Samples &out, CQuantiserState *state = nullptr)
{
    uint32_t size = 0, count = 0;
    int32_t rc =
        DecodeSampleBlock(block.data(), static_cast<uint32_t>(block.size()), out, &size, &count, state);
    // The size and count are checked on success only; the return code goes back to the caller, as
    // some tests expect -1.
    if (rc == 0) {
        EXPECT_EQ(size, block.size());
        EXPECT_EQ(count, out.size());
    }
    return rc;
}

// Signal to noise ratio in decibels, with 999 standing for an exact match. The second argument
// must be at least as long as the first, because it is read at the same indices.
double Snr(const Samples &a, const Samples &b)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        signal += static_cast<double>(a[i]) * a[i];
        noise += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    }
    return noise == 0 ? 999.0 : 10.0 * std::log10(signal / noise);
}

} // namespace

TEST(SampleBlock, LosslessFormsRoundTrip)
{
    struct Case
    {
        const char *Name;
        uint32_t Flags;
    };
    const Case cases[] = {
        {"plain stored", SCF_STORE},
        {"plain zlib", SCF_ZLIB},
        {"plain arithmetic", SCF_ARITH},
        {"planes best", SCF_PLANES | SCF_BEST},
        {"planes arithmetic", SCF_PLANES | SCF_ARITH},
        {"delta planes best", SCF_DELTA | SCF_PLANES | SCF_BEST},
        {"delta plain zlib", SCF_DELTA | SCF_ZLIB},
        {"bands at quality 100", SCF_BANDS | SCF_BEST | 100},
    };
    Samples input = Tone(5000);
    // The step from -32768 to 0 is 32768, one more than a signed 16-bit value holds, so the delta
    // forms must also survive a difference that wraps.
    for (int16_t extreme : {-32768, 0, 0, 32767})
        input.push_back(extreme);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes block = Encode(input, c.Flags);
        EXPECT_EQ(GetBlockCount(block.data()), input.size());
        Samples out;
        ASSERT_EQ(Decode(block, out), 0);
        EXPECT_EQ(out, input);
    }
}

TEST(SampleBlock, PlainFormCodesTwoBytesPerSample)
{
    Samples input = {1, -2, 300};
    Bytes block = Encode(input, SCF_STORE);
    // Twelve bytes of sample block header, twelve of the inner byte block's header, then the
    // samples as little-endian pairs: -2 is FE FF and 300, or 0x012C, is 2C 01. The outer count is
    // in samples, the inner one in bytes.
    ASSERT_EQ(block.size(), 12u + 12u + 6u);
    EXPECT_EQ(GetBlockCount(block.data() + 12), 6u);
    EXPECT_EQ(Bytes(block.begin() + 24, block.end()), (Bytes{1, 0, 0xFE, 0xFF, 0x2C, 0x01}));
}

TEST(SampleBlock, DeltaOfEqualSamples)
{
    Samples input(1000, 5);
    Bytes block = Encode(input, SCF_DELTA | SCF_PLANES | SCF_STORE);
    // Inner block, then its low-byte plane: 5, 0, 0, ...
    const uint8_t *inner = block.data() + 12;
    const uint8_t *high = inner + 12;
    const uint8_t *low = high + GetBlockSize(high);
    EXPECT_EQ(low[12], 5);
    EXPECT_EQ(low[13], 0);
    EXPECT_EQ(high[12], 0);
    Samples out;
    ASSERT_EQ(Decode(block, out), 0);
    EXPECT_EQ(out, input);
}

TEST(SampleBlock, PlanesSplitHighAndLowBytes)
{
    Bytes block = Encode({-1, 256}, SCF_PLANES | SCF_STORE);
    const uint8_t *high = block.data() + 12;
    const uint8_t *low = high + GetBlockSize(high);
    // As 16-bit words the samples are 0xFFFF and 0x0100, so the high plane is 255, 1 and the low
    // plane 255, 0.
    EXPECT_EQ(Bytes(high + 12, high + 14), (Bytes{255, 1}));
    EXPECT_EQ(Bytes(low + 12, low + 14), (Bytes{255, 0}));
}

TEST(SampleBlock, EmptyBlockIsTwelveBytes)
{
    Bytes block = Encode({}, 0x9800 | 50);
    // The header is three little-endian 32-bit values: the size, which counts the header itself,
    // the sample count and the flags. An empty block keeps the flags it was given.
    EXPECT_EQ(block, (Bytes{12, 0, 0, 0, 0, 0, 0, 0, 50, 0x98, 0, 0}));
    // The output starts with one sample in it, so the decoder has to clear it even when there is
    // nothing to decode.
    Samples out{1};
    EXPECT_EQ(Decode(block, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(ByteBlock, BestKeepsTheSmallerCodingOrStores)
{
    std::mt19937 rng(9);
    Bytes random(100);
    for (auto &b : random)
        b = static_cast<uint8_t>(rng());
    Bytes zeros(10000, 0);
    Bytes text;
    for (int i = 0; i < 400; ++i)
        for (char c : std::string("speech node "))
            text.push_back(static_cast<uint8_t>(c));
    for (const Bytes *input : {&random, &zeros, &text}) {
        Bytes block;
        uint32_t size = 0;
        ASSERT_EQ(
            EncodeByteBlock(block, input->data(), &size, static_cast<uint32_t>(input->size()), SCF_BEST), 0);
        // The header names the coding that was chosen and not SCF_BEST, so the decoder knows which
        // one to undo. Random bytes do not shrink and end up stored.
        uint32_t recorded = GetBlockFlags(block.data());
        if (input == &random) {
            EXPECT_EQ(recorded, SCF_STORE);
        } else {
            // The recorded coding is no larger than the other one.
            EXPECT_TRUE(recorded == SCF_ZLIB || recorded == SCF_ARITH);
            Bytes other;
            uint32_t otherSize = 0;
            EncodeByteBlock(other, input->data(), &otherSize, static_cast<uint32_t>(input->size()),
                            recorded == SCF_ZLIB ? SCF_ARITH : SCF_ZLIB);
            EXPECT_LE(size, otherSize);
        }
        Bytes out;
        uint32_t outSize = 0, count = 0;
        ASSERT_EQ(DecodeByteBlock(block.data(), size, out, &outSize, &count), 0);
        EXPECT_EQ(out, *input);
    }
}

TEST(ByteBlock, ZlibBlocksAreZlibStreams)
{
    Bytes input(3000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(i % 17);
    Bytes stream;
    uint32_t size = ZlibCompressBlock(stream, input.data(), static_cast<uint32_t>(input.size()));
    ASSERT_GT(size, 2u);
    EXPECT_EQ(stream[0] & 0x0F, 8); // deflate, 32 KB window
    Bytes out;
    EXPECT_EQ(ZlibDecompressBlock(out, stream.data(), size, 3000), 3000u);
    EXPECT_EQ(out, input);
    Bytes limited;
    // The last argument limits the output: one byte too few gives 0, not a partial result. Cutting
    // three bytes off the stream damages its closing four-byte checksum, which must also give 0.
    EXPECT_EQ(ZlibDecompressBlock(limited, stream.data(), size, 2999), 0u);
    EXPECT_EQ(ZlibDecompressBlock(limited, stream.data(), size - 3, 3000), 0u);
}

TEST(ByteBlock, StreamingPairRoundTrips)
{
    Bytes input(5000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(i / 7);
    Bytes packed(8000);
    // These calls take no handle, so each relies on the stream set up by the init call before it:
    // init, data, then end. Init returns false on success and fixes the output buffer for the
    // whole stream.
    ASSERT_FALSE(ZlibStreamDeflateInit(packed.data(), static_cast<int32_t>(packed.size())));
    EXPECT_GE(ZlibStreamDeflate(input.data(), 2500), 0u);
    ZlibStreamDeflate(input.data() + 2500, 2500);
    EXPECT_EQ(ZlibStreamDeflateEnd(), 0);
    Bytes out(6000);
    ASSERT_FALSE(ZlibStreamInflateInit(out.data(), static_cast<int32_t>(out.size())));
    // The 5000 bytes went in as two pieces but come out of a single call. The buffer is larger
    // than needed and is cut to size before the comparison.
    EXPECT_EQ(ZlibStreamInflate(packed.data(), static_cast<uint32_t>(packed.size())), 5000u);
    EXPECT_EQ(ZlibStreamInflateEnd(), 0);
    out.resize(5000);
    EXPECT_EQ(out, input);
}

TEST(SampleBlock, DamagedBlocksFailWithoutOverrun)
{
    Samples input = Tone(3000);
    CQuantiserState state;
    const uint32_t forms[] = {SCF_PLANES | SCF_BEST, SCF_DELTA | SCF_PLANES | SCF_ARITH, SCF_STORE,
                              SCF_QUANT | SCF_PLANES | SCF_BEST | 60, SCF_BANDS | SCF_BEST | 40};
    std::mt19937 rng(11);
    for (uint32_t flags : forms) {
        SCOPED_TRACE(flags);
        Bytes block = Encode(input, flags, &state);
        // The cuts fall at 0, 1, 2, 3, 4, 6, 8, 11, 14 and so on: dense within the header, sparser
        // later. Each is shorter than the block, so each must be refused.
        for (size_t n = 0; n < block.size(); n += 1 + n / 4) {
            Bytes cut(block.begin(), block.begin() + static_cast<long>(n));
            Samples out;
            uint32_t size = 0, count = 0;
            EXPECT_EQ(
                DecodeSampleBlock(cut.data(), static_cast<uint32_t>(cut.size()), out, &size, &count, &state),
                -1)
                << n;
        }
        for (int trial = 0; trial < 200; ++trial) {
            Bytes damaged = block;
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            Samples out;
            uint32_t size = 0, count = 0;
            // A flipped bit may go unnoticed, for instance in a stored sample, so success is
            // allowed. What must hold then is that the count matches the output and the size used
            // stays within the input.
            if (DecodeSampleBlock(damaged.data(), static_cast<uint32_t>(damaged.size()), out, &size, &count,
                                  &state) == 0) {
                EXPECT_EQ(out.size(), count);
                EXPECT_LE(size, damaged.size());
            }
        }
    }
}

TEST(SampleBlock, PlaneCountMismatchFails)
{
    Bytes block = Encode({1, 2, 3}, SCF_PLANES | SCF_STORE);
    // The header now claims two samples while the planes still hold three.
    SetBlockCount(block.data(), 2);
    Samples out;
    EXPECT_EQ(Decode(block, out), -1);
}

TEST(TransformQuantiser, TransformPairIsInverse)
{
    CQuantiserState state;
    // Resize sets the transform length, so it has to come before either transform.
    state.Resize(64);
    float x[64], X[64], back[64];
    for (int i = 0; i < 64; ++i)
        x[i] = 1000.0f * std::sin(i * 0.4f) + static_cast<float>(i);
    state.ForwardTransform(x, X);
    state.InverseTransform(X, back);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(back[i], x[i], 0.05f);
    float flat[64];
    for (float &v : flat)
        v = 100.0f;
    state.ForwardTransform(flat, X);
    // For equal samples only index 0 is non-zero: 64 * 100 * 0.17678 / 2 is about 565.7. The
    // halving belongs to index 0 alone, and the inverse has to allow for it.
    EXPECT_NEAR(X[0], 64 * 100 * std::sqrt(2.0 / 64) / 2, 0.01);
    for (int k = 1; k < 64; ++k)
        EXPECT_NEAR(X[k], 0.0f, 0.01f);
}

TEST(TransformQuantiser, ForwardTransformRoundsAsTheSumInOrder)
{
    // Stored blocks depend on every bit of the coefficients: whatever
    // vectors the transform uses, each index must add its rounded products
    // in the order of the rows, as this plain sum does.
    CQuantiserState state;
    state.Resize(64);
    std::mt19937 random(31);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int trial = 0; trial < 200; ++trial) {
        float x[64], X[64];
        for (float &v : x)
            v = static_cast<float>(trial % 2 ? sample(random) : sample(random) / 97);
        state.ForwardTransform(x, X);
        for (uint32_t k = 0; k < 64; ++k) {
            float expected = 0.0f;
            for (uint32_t j = 0; j < 32; ++j) {
                // Samples are folded about the middle, so 32 products do the work of 64: even
                // indices take the sums of mirrored samples, odd ones the differences.
                const float pair = k % 2 == 0 ? x[j] + x[63 - j] : x[j] - x[63 - j];
                // The product is rounded before it is added. A fused multiply-add rounds only once
                // and could change the last bit, which the exact comparison below would catch.
                const float product = pair * state.FForward[j * 64 + k];
                expected = expected + product;
            }
            if (k == 0)
                expected *= 0.5f;
            ASSERT_EQ(X[k], expected) << "trial " << trial << " index " << k;
        }
    }
}

TEST(TransformQuantiser, EqualSamplesDecodeWithinOne)
{
    // The decoder has its own state, so the block itself must carry what is needed to decode it.
    CQuantiserState encoder, decoder;
    for (int16_t v : {int16_t(0), int16_t(100), int16_t(-2500), int16_t(32767)}) {
        Samples input(64, v);
        Bytes block = Encode(input, SCF_QUANT | SCF_PLANES | SCF_BEST | 100, &encoder);
        Samples out;
        ASSERT_EQ(Decode(block, out, &decoder), 0);
        // Full scale needs a coarser step for X[0] to fit 16 bits.
        int tolerance = v == 32767 ? 2 : 1;
        for (int16_t s : out)
            EXPECT_LE(std::abs(s - v), tolerance) << v;
    }
}

TEST(TransformQuantiser, PayloadLayout)
{
    CQuantiserState state;
    Bytes block = Encode(Tone(65), SCF_QUANT | SCF_PLANES | SCF_STORE | 100, &state);
    // The payload opens with the format (1) and the transform length (64), four bytes each, then a
    // window byte of 0. The byte block follows at offset 21.
    EXPECT_EQ(Bytes(block.begin() + 12, block.begin() + 21), (Bytes{1, 0, 0, 0, 64, 0, 0, 0, 0}));
    // The byte block holds 64 step bytes and the run code of 2 runs × 64.
    const uint8_t *planes = block.data() + 21;
    EXPECT_EQ(GetBlockFlags(planes), (SCF_PLANES | SCF_STORE | 100u));
    uint32_t count = GetBlockCount(planes);
    // The 65 samples fill two runs of 64, so 128 values are coded. Each takes at least one byte
    // and at most three: two for a wide value and one for a control byte of its own.
    EXPECT_GT(count, 64u + 128u);
    EXPECT_LE(count, 64u + 3 * 128u);
}

TEST(TransformQuantiser, RunCode)
{
    Bytes out;
    const int16_t values[] = {5, 200, -300, 0};
    EXPECT_EQ(EncodeRuns(values, out, 4), 9u);
    // Traced: 5 is a narrow run of one, control 0 and byte 5 + 128 = 0x85. Then 200 and -300 form
    // a wide run of two, control 127 + 2 = 0x81, with C8 00 and D4 FE. The final 0 is narrow
    // again: 00, 80.
    EXPECT_EQ(out, (Bytes{0x00, 0x85, 0x81, 0xC8, 0x00, 0xD4, 0xFE, 0x00, 0x80}));
    int16_t back[4];
    uint32_t used = 0;
    ASSERT_EQ(DecodeRuns(out.data(), static_cast<uint32_t>(out.size()), back, 4, &used), 0);
    EXPECT_EQ(used, 9u);
    EXPECT_EQ(std::vector<int16_t>(back, back + 4), std::vector<int16_t>(values, values + 4));
    // Runs longer than the values asked for, or past the input, are refused.
    EXPECT_EQ(DecodeRuns(out.data(), static_cast<uint32_t>(out.size()), back, 2, &used), -1);
    EXPECT_EQ(DecodeRuns(out.data(), 5, back, 4, &used), -1);
    // Control 0x7F announces 128 narrow values, but only one byte follows.
    const uint8_t longRun[] = {0x7F, 0x80};
    int16_t many[200];
    EXPECT_EQ(DecodeRuns(longRun, 2, many, 200, &used), -1);
    // Appended behind what the output holds: runs of 128 at most, a narrow
    // value between wide ones joins their run.
    std::vector<int16_t> mixed(300, 7);
    for (size_t i = 140; i < 300; i += 2)
        mixed[i] = -1000;
    Bytes behind = {0xEE};
    // The 140 leading sevens make narrow runs of 128 and 12. Indices 140 to 298 alternate wide and
    // narrow and form wide runs of 128 and 31. The last 7 has no wide value after it, so it is a
    // narrow run of its own.
    EXPECT_EQ(EncodeRuns(mixed.data(), behind, 300), 1u + 128 + 1 + 12 + 1 + 2 * 128 + 1 + 2 * 31 + 1 + 1);
    EXPECT_EQ(behind[0], 0xEE);
    EXPECT_EQ(behind[1], 0x7F);
    EXPECT_EQ(behind[1 + 129], 11);
    EXPECT_EQ(behind[1 + 129 + 13], 0xFF);
    std::vector<int16_t> decoded(300);
    ASSERT_EQ(
        DecodeRuns(behind.data() + 1, static_cast<uint32_t>(behind.size() - 1), decoded.data(), 300, &used),
        0);
    EXPECT_EQ(decoded, mixed);
}

// The run code value by value: a control byte per run of at most 128
// values, then the values (narrow ones as one byte, value + 128; wide ones
// as two, little-endian). A narrow value followed by a wide one joins the
// wide run.
Bytes PlainRunCode(const std::vector<int16_t> &values)
{
    const size_t n = values.size();
    // An index past the end counts as not wide, so a narrow last value leaves the wide run.
    auto wide = [&](size_t i) { return i < n && (values[i] < -128 || values[i] > 127); };
    Bytes out;
    for (size_t i = 0; i < n;) {
        const bool isWide = wide(i);
        Bytes data;
        size_t taken = 0;
        // The first value fixes the kind of run. Only a wide run takes in a narrow value with a
        // wide one after it; a narrow run stops at the first wide value, so a leading narrow value
        // is never joined to what follows.
        for (; taken < 128 && i < n && (isWide ? wide(i) || wide(i + 1) : !wide(i)); ++taken, ++i) {
            if (isWide) {
                data.push_back(static_cast<uint8_t>(values[i] & 0xFF));
                data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(values[i]) >> 8));
            } else {
                data.push_back(static_cast<uint8_t>(values[i] + 128));
            }
        }
        // Narrow runs of 1 to 128 use controls 0 to 127, and wide ones use 128 to 255.
        out.push_back(static_cast<uint8_t>(isWide ? 127 + taken : taken - 1));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

TEST(TransformQuantiser, RunCodeMatchesAValueByValueCoder)
{
    // Narrow stretches of every length with values at both edges of the
    // narrow range, broken by wide values just past them and at the ends of
    // the 16-bit range, so that runs start and stop at every place within a
    // group of eight.
    const int16_t narrow[] = {-128, 127, 0, -1, 1, 100, -100};
    const int16_t wide[] = {-129, 128, -32768, 32767, 255, -256};
    std::mt19937 random(23);
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE(trial);
        const size_t count = 1 + random() % 400;
        // A value of 1 makes the whole input wide, while values near 60 leave long narrow
        // stretches.
        const uint32_t wideEvery = 1 + random() % 60;
        std::vector<int16_t> values(count);
        for (int16_t &v : values)
            v = random() % wideEvery == 0 ? wide[random() % 6] : narrow[random() % 7];
        // The encoder appends, so the byte already there must survive and must not be included in
        // the returned count.
        Bytes out = {0x5A};
        const uint32_t written = EncodeRuns(values.data(), out, static_cast<uint32_t>(count));
        EXPECT_EQ(written, out.size() - 1);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), PlainRunCode(values));
    }
}

TEST(TransformQuantiser, QualityZeroCoarsensUpperIndices)
{
    std::vector<float> coefficients(64 * 4);
    for (size_t i = 0; i < coefficients.size(); ++i)
        coefficients[i] = static_cast<float>(3000.0 / (1 + i % 64)) * ((i / 64) % 2 ? 1.0f : -1.0f);
    uint8_t low[64], high[64];
    AllocateSteps(coefficients.data(), 4, 64, 0, low);
    AllocateSteps(coefficients.data(), 4, 64, 100, high);
    for (int i = 4; i < 64; ++i) {
        double mean = 3000.0 / (1 + i);
        double level = std::log2(mean + 1.0) + 1.0;
        // At index 4 the mean is 600, the level 10.23 and the result 11, capped to 9. At index 63
        // the mean is 46.9, the level 6.58 and the step 7.
        EXPECT_EQ(low[i], std::min<int>(static_cast<int>(level + 1.0), 9)) << i;
        EXPECT_EQ(high[i], 0) << i;
    }
}

TEST(TransformQuantiser, RefusesForeignBlocks)
{
    CQuantiserState state;
    Bytes block = Encode(Tone(128), SCF_QUANT | SCF_PLANES | SCF_STORE | 80, &state);
    struct Case
    {
        const char *Name;
        size_t Offset;
        uint8_t Value;
        bool Silence;
    };
    const Case cases[] = {
        {"even format", 12, 2, true}, {"length 32", 16, 32, false}, {"window", 20, 10, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = block;
        damaged[c.Offset] = c.Value;
        Samples out;
        EXPECT_EQ(Decode(damaged, out, &state), -1);
        EXPECT_EQ(out, c.Silence ? Samples(128, 0) : Samples());
    }
}

TEST(BandCoder, LengthsAndBands)
{
    EXPECT_EQ(BandLength(100), 256u);
    EXPECT_EQ(BandLength(300), 512u);
    EXPECT_EQ(BandLength(32768), 32768u);
    Bytes block = Encode(Tone(100), SCF_BANDS | SCF_STORE | 100);
    const uint8_t *payload = block.data() + 12;
    // The third byte, 6, matches the number of bands, and the next four hold the length 256 in
    // little-endian order.
    EXPECT_EQ(Bytes(payload, payload + 8), (Bytes{1, 0, 6, 0, 1, 0, 0, 4}));
    const uint8_t *band = payload + 8;
    // The band sizes add up to 256. Each value takes two bytes, so a band's byte count is twice
    // its size.
    for (uint32_t size : {128u, 64u, 32u, 16u, 8u, 8u}) {
        EXPECT_EQ(GetBlockCount(band), 2 * size);
        band += GetBlockSize(band);
    }
    EXPECT_EQ(band, block.data() + block.size());
}

TEST(BandCoder, HaarPairsRebuildExactly)
{
    for (const Samples &pair : {Samples{5, 2}, Samples{2, 5}, Samples{-7, 4}, Samples{32767, -32768}}) {
        Bytes block = Encode(pair, SCF_BANDS | SCF_STORE | 100);
        const uint8_t *band0 = block.data() + 12 + 8;
        // Band values are stored with 128 added, so the difference 5 - 2 = 3 is kept as 131.
        int32_t difference = static_cast<int16_t>(band0[12] | band0[13] << 8) - 128;
        if (pair[0] == 5) {
            EXPECT_EQ(difference, 3);
        } else if (pair[0] == 2) {
            EXPECT_EQ(difference, -3);
        }
        // The full-scale pair differs by more than 16 bits hold: its block
        // is coded in the next form of its flags instead.
        EXPECT_EQ((GetBlockFlags(block.data()) & SCF_BANDS) != 0, pair[0] != 32767);
        Samples out;
        ASSERT_EQ(Decode(block, out), 0);
        EXPECT_EQ(out, pair);
    }
}

TEST(BandCoder, QualityHundredIsExactUpToFullScale)
{
    // Band values from 32640 up come back past the top once 128 is added
    // as a 16-bit value; differences beyond 16 bits cannot be stored.
    struct Case
    {
        const char *Name;
        std::function<int16_t(size_t)> Sample;
        bool Bands; // still a band block
    };
    const Case cases[] = {
        {"loud constant", [](size_t) { return int16_t(32700); }, true},
        {"top constant", [](size_t) { return int16_t(32767); }, true},
        {"bottom constant", [](size_t) { return int16_t(-32768); }, true},
        {"loud against silence", [](size_t i) { return int16_t(i % 2 ? 0 : 32700); }, true},
        {"loud square wave", [](size_t i) { return int16_t(i % 64 < 32 ? 16383 : -16383); }, true},
        {"full-scale alternation", [](size_t i) { return int16_t(i % 2 ? -32768 : 32767); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Samples input(1000);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = c.Sample(i);
        for (uint32_t flags : {SCF_BANDS | SCF_STORE | 100u, SCF_BANDS | SCF_PLANES | SCF_BEST | 100u}) {
            Bytes block = Encode(input, flags);
            // When a difference does not fit, as with 32767 against -32768, the header must drop
            // the band flag, and decoding must still be exact.
            EXPECT_EQ((GetBlockFlags(block.data()) & SCF_BANDS) != 0, c.Bands);
            Samples out;
            ASSERT_EQ(Decode(block, out), 0);
            EXPECT_EQ(out, input);
        }
    }
}

TEST(SampleBlock, DeltaWithAnotherFormCodesTheDifferencesLosslesslyOrNotAtAll)
{
    // Lossless forms code the differences as an inner block; lossy ones
    // would add their errors up along the block, so they code the samples
    // and the header leaves out the differences.
    struct Case
    {
        const char *Name;
        uint32_t Flags;
        bool Inner;
        double LeastSnr; // 0: exact
    };
    const Case cases[] = {
        {"bands at quality 100", SCF_DELTA | SCF_BANDS | SCF_BEST | 100, true, 0},
        {"bands and planes at quality 100", SCF_DELTA | SCF_BANDS | SCF_PLANES | SCF_ARITH | 100, true, 0},
        {"bands at quality 60", SCF_DELTA | SCF_BANDS | SCF_BEST | 60, false, 20},
        {"transform quantiser at quality 100", SCF_DELTA | SCF_QUANT | SCF_PLANES | SCF_BEST | 100, false,
         50},
        {"transform quantiser at quality 40", SCF_DELTA | SCF_QUANT | SCF_PLANES | SCF_BEST | 40, false, 20},
    };
    Samples input = Tone(3000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CQuantiserState encoderState, decoderState;
        encoderState.FQuality = c.Flags & SCF_QUALITY_MASK;
        Bytes block = Encode(input, c.Flags, &encoderState);
        // The header must describe what was really done: the delta flag stays only if the
        // differences were coded as an inner block.
        EXPECT_EQ(GetBlockFlags(block.data()), c.Inner ? c.Flags : c.Flags & ~SCF_DELTA);
        if (c.Inner) {
            const uint8_t *inner = block.data() + 12;
            // The inner block fills the rest of the outer one, and its flags are the same without
            // the delta bit.
            EXPECT_EQ(GetBlockSize(inner), block.size() - 12);
            EXPECT_EQ(GetBlockCount(inner), input.size());
            EXPECT_EQ(GetBlockFlags(inner), c.Flags & ~SCF_DELTA);
        }
        Samples out;
        ASSERT_EQ(Decode(block, out, &decoderState), 0);
        if (c.LeastSnr == 0)
            EXPECT_EQ(out, input);
        else
            EXPECT_GT(Snr(input, out), c.LeastSnr);
    }
}

TEST(BandCoder, LossyQualitiesStayClose)
{
    Samples input = Tone(20000, 6000.0);
    double previous = 0;
    for (uint32_t quality : {10u, 50u, 90u, 100u}) {
        Bytes block = Encode(input, SCF_BANDS | SCF_BEST | quality);
        Samples out;
        ASSERT_EQ(Decode(block, out), 0);
        double snr = Snr(input, out);
        // Higher quality may lose up to half a decibel against the one before. The floor of 6 dB
        // means the noise has about a quarter of the signal's energy.
        EXPECT_GE(snr, previous - 0.5) << quality;
        EXPECT_GT(snr, 6.0) << quality;
        previous = snr;
    }
}

TEST(BandCoder, RefusesAnotherLength)
{
    Bytes block = Encode(Tone(100), SCF_BANDS | SCF_STORE | 100);
    Samples out;
    // A block of 100 samples needs length 256. Other values are refused, be it the next power of
    // two, one that is no power of two, or a huge one.
    for (uint32_t length : {512u, 255u, 0x80000000u}) {
        Bytes damaged = block;
        damaged[15] = static_cast<uint8_t>(length);
        damaged[16] = static_cast<uint8_t>(length >> 8);
        damaged[17] = static_cast<uint8_t>(length >> 16);
        damaged[18] = static_cast<uint8_t>(length >> 24);
        EXPECT_EQ(Decode(damaged, out), -1) << length;
    }
}

TEST(TripleByteList, KeepsLowTwentyFourBits)
{
    CTripleByteList list;
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.Append(0x12345678), 1);
    EXPECT_EQ(list.Append(7), 2);
    // Only the low three bytes of 0x12345678 are kept, so the top 0x12 is lost.
    EXPECT_EQ(list.GetAt(0)->GetValue(), 0x345678u);
    EXPECT_EQ(list.GetAt(1)->GetValue(), 7u);
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    CTripleByteList copy(list);
    ASSERT_EQ(copy.GetCount(), 2);
    // The copy has nodes of its own, with equal values at different addresses.
    EXPECT_NE(copy.GetFirst(), list.GetFirst());
    EXPECT_EQ(copy.GetFirst()->GetValue(), 0x345678u);
    EXPECT_EQ(copy.GetNext(copy.GetFirst())->GetValue(), 7u);
    EXPECT_EQ(copy.GetNext(copy.GetAt(1)), nullptr);
}

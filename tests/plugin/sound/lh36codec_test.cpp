/*
 * Tests the LH36 speech codec on three levels: its entry points and status codes, the handling of
 * coded frames in a ring buffer, and the drivers that turn whole sounds into streams and back. A
 * frame is 160 samples at 8000 Hz. It is coded as one layer of 8 bytes or two layers of 16, and
 * the top bit of a layer's last byte says that another layer follows. EncodeStream and
 * DecodeStream call the codec frame by frame on synthetic input, while DriverEncode and
 * DriverDecode go through wave files held in memory. Since coding is lossy, sound is compared by
 * pitch and energy envelope, while streams and counts are compared exactly.
 */
#include "lh36.h"
#include "lh36codec.h"
#include "lh36driver.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Sums the harmonics of f0 up to 3800 Hz, below the 4000 Hz limit of the sampling rate; 100 Hz
// gives 38 of them. The phase counts periods. Harmonic k is weighted by 1/sqrt(k), and that sum
// stays below 2 * sqrt(harmonics), so after the division a sample stays under twice the level,
// 6000 by default, and fits 16 bits.
std::vector<int16_t> Voiced(double f0, size_t count, double level = 3000.0)
{
    std::vector<int16_t> samples(count);
    double phase = 0.0;
    int harmonics = static_cast<int>(3800.0 / f0);
    for (size_t t = 0; t < count; ++t) {
        double s = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            s += std::cos(2.0 * M_PI * k * phase) / std::sqrt(static_cast<double>(k));
        // A slow loudness swell gives the energy envelope a shape.
        double swell = 0.55 + 0.45 * std::sin(2.0 * M_PI * static_cast<double>(t) / 4000.0);
        phase += f0 / 8000.0;
        samples[t] = static_cast<int16_t>(std::lrint(s * level * swell / std::sqrt(harmonics)));
    }
    return samples;
}

// Encodes samples frame by frame into a flat stream.
std::vector<uint8_t> EncodeStream(const std::vector<int16_t> &input, bool wide)
{
    CodecHandle *handle = nullptr;
    EXPECT_EQ(CODEC_OK, wide ? LH36EncodeInit6400(&handle) : LH36EncodeInit3200(&handle));
    std::vector<int16_t> samples(160);
    std::vector<uint8_t> ring(20);
    CodecFrame frame{samples.data(), 0, ring.data(), 20, 0, 0, 0, 0};
    std::vector<uint8_t> stream;
    // Only whole frames are coded; up to 159 samples at the end are dropped.
    for (size_t start = 0; start + 160 <= input.size(); start += 160) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), 160, samples.begin());
        // Each frame starts at byte 0 again, so the 20-byte ring never wraps and WriteByte is the
        // size of the coded frame: 8 or 16.
        frame.WriteByte = 0;
        frame.WriteBit = 0;
        EXPECT_EQ(CODEC_OK, LH36Encode(handle, &frame));
        stream.insert(stream.end(), ring.begin(), ring.begin() + frame.WriteByte);
    }
    EXPECT_EQ(CODEC_OK, LH36EncodeFree(&handle));
    return stream;
}

// Decodes a flat stream with a ring that holds it whole.
std::vector<int16_t> DecodeStream(const std::vector<uint8_t> &stream, bool wide, float scale = 1.0f,
                                  std::vector<uint16_t> *counts = nullptr)
{
    CodecHandle *handle = nullptr;
    EXPECT_EQ(CODEC_OK, wide ? LH36DecodeInit6400(&handle) : LH36DecodeInit3200(&handle));
    EXPECT_EQ(CODEC_OK, LH36SetTimeScale(handle, scale));
    std::vector<int16_t> samples(160);
    std::vector<uint8_t> ring(stream);
    // One spare byte keeps the write position apart from the start. If the ring were exactly as
    // long as the data, the end would fall on the read position, and equal positions mean an empty
    // ring.
    ring.push_back(0);
    CodecFrame frame{samples.data(),
                     0,
                     ring.data(),
                     static_cast<uint16_t>(ring.size()),
                     0,
                     0,
                     static_cast<uint16_t>(stream.size()),
                     0};
    std::vector<int16_t> out;
    // The bound ends the loop even if the decoder never reports the end of the stream.
    for (int calls = 0; calls < 10000; ++calls) {
        uint8_t consumed = 0;
        // With a time scale above 1 one coded frame feeds several calls, so more data is looked
        // for only once the current frame is used up. The skip serves as a probe for another
        // complete frame: the end position it returns is not used, and its failure ends the loop.
        EXPECT_EQ(CODEC_OK, LH36IsFrameConsumed(handle, &consumed));
        uint16_t end = 0;
        uint8_t bit = 0;
        if (consumed && LH36SkipFrames(handle, &frame, 1, &end, &bit) != CODEC_OK)
            break;
        EXPECT_EQ(CODEC_OK, LH36Decode(handle, &frame));
        if (counts != nullptr)
            counts->push_back(frame.SampleCount);
        out.insert(out.end(), samples.begin(), samples.begin() + frame.SampleCount);
    }
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&handle));
    return out;
}

// Estimates the pitch in Hz from the normalised autocorrelation of x between from and to. The lags
// 20 to 100 correspond to 400 down to 80 Hz at 8000 samples a second.
double AutocorrelationPitch(const std::vector<int16_t> &x, size_t from, size_t to)
{
    double best = -1.0;
    int bestLag = 0;
    std::vector<double> r(101, 0.0);
    for (int lag = 20; lag <= 100; ++lag) {
        double s = 0.0, e1 = 0.0, e2 = 0.0;
        for (size_t i = from; i + lag < to; ++i) {
            s += static_cast<double>(x[i]) * x[i + lag];
            e1 += static_cast<double>(x[i]) * x[i];
            e2 += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        // Dividing by the energies makes the lags comparable although longer ones sum fewer
        // products. The added 1.0 avoids a division by zero on silence.
        r[static_cast<size_t>(lag)] = s / std::sqrt(e1 * e2 + 1.0);
    }
    // The outermost lags are left out because the refinement below needs a value on both sides.
    for (int lag = 21; lag < 100; ++lag)
        if (r[lag] > best) {
            best = r[lag];
            bestLag = lag;
        }
    // The shortest lag near the best one avoids octave errors of the judge.
    for (int lag = 21; lag < bestLag; ++lag)
        if (r[lag] >= 0.85 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            bestLag = lag;
            break;
        }
    double a = r[bestLag - 1], b = r[bestLag], c = r[bestLag + 1];
    // Peak of the parabola through the three values, as a fraction of a lag. For 0.8, 1.0 and 0.9
    // it is 0.5 * -0.1 / -0.3 = 0.17, towards the larger right neighbour.
    double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return 8000.0 / (bestLag + offset);
}

// Mean power of each whole frame in dB. The 1.0 puts silence at 0 dB instead of minus infinity; a
// constant 1000 gives 60 dB. The offset shifts the frame grid so that callers can allow for the
// codec's delay.
std::vector<double> FrameEnergy(const std::vector<int16_t> &x, size_t offset)
{
    std::vector<double> e;
    for (size_t start = offset; start + 160 <= x.size(); start += 160) {
        double s = 0.0;
        for (size_t i = start; i < start + 160; ++i)
            s += static_cast<double>(x[i]) * x[i];
        e.push_back(10.0 * std::log10(s / 160.0 + 1.0));
    }
    return e;
}

// Pearson correlation over the shorter of the two lengths, so neither a constant gain in dB nor
// the overall level matters. The small term makes a flat envelope give 0 instead of 0/0.
double Correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    size_t n = std::min(a.size(), b.size());
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb + 1e-12);
}

TEST(Lh36Codec, InfoRecords)
{
    CodecInfo info;
    ASSERT_EQ(CODEC_OK, LH36GetInfo6400(&info));
    EXPECT_STREQ("SC.01.08.00", info.Identifier);
    EXPECT_EQ(0x03000006u, info.EncoderVersion);
    EXPECT_EQ(0x03010003u, info.DecoderVersion);
    // 128 bits are the 16 bytes of a two-layer frame. The 64 bits of the narrow mode, at 8000 /
    // 160 = 50 frames a second, give its rate of 3200.
    EXPECT_EQ(128u, info.BitsPerFrame[2]);
    EXPECT_EQ(1, info.FrameDelay);
    EXPECT_EQ(15, info.DelayRemainder);
    ASSERT_EQ(CODEC_OK, LH36GetInfo3200(&info));
    EXPECT_EQ(64u, info.BitsPerFrame[0]);
    EXPECT_EQ(3200u, info.BitRate);
    EXPECT_EQ(CODEC_ERR_NULL, LH36GetInfo3200(nullptr));
}

// Both layers must fill their 8 bytes exactly: a width changed in one field has to be made up for
// in another. Fields 3 to 14 of the base layer share 44 bits.
TEST(Lh36Codec, FieldLayoutsFillSixtyFourBits)
{
    int base = 0, extra = 0;
    for (int i = 0; i < LH36_BASE_FIELDS; ++i)
        base += Lh36BaseWidths()[i];
    for (int i = 0; i < LH36_ENHANCEMENT_FIELDS; ++i)
        extra += Lh36EnhancementWidths()[i];
    EXPECT_EQ(64, base);
    EXPECT_EQ(64, extra);
    int angleBits = 0;
    for (int i = 3; i <= 14; ++i)
        angleBits += Lh36BaseWidths()[i];
    EXPECT_EQ(44, angleBits);
}

TEST(Lh36Codec, StatusesOfTheEntryPoints)
{
    CodecHandle *encoder = nullptr, *decoder = nullptr;
    ASSERT_EQ(CODEC_OK, LH36EncodeInit3200(&encoder));
    ASSERT_EQ(CODEC_OK, LH36DecodeInit3200(&decoder));
    std::vector<int16_t> samples(160);
    std::vector<uint8_t> ring(20);
    // The last member is WriteBit. Its value 8 lies outside the bit positions 0 to 7 of a byte.
    CodecFrame frame{samples.data(), 0, ring.data(), 20, 0, 0, 0, 8};
    EXPECT_EQ(CODEC_ERR_WRITE_BIT, LH36Encode(nullptr, &frame)); // the frame is checked first
    frame.WriteBit = 0;
    EXPECT_EQ(CODEC_ERR_NOT_ENCODER, LH36Encode(decoder, &frame));
    EXPECT_EQ(CODEC_ERR_NOT_DECODER, LH36Decode(encoder, &frame));
    // A handle given to the wrong release function is refused and stays alive: both handles are
    // used again below and released properly at the end.
    EXPECT_EQ(CODEC_ERR_NOT_DECODER, LH36DecodeFree(&encoder));
    EXPECT_EQ(CODEC_ERR_NOT_ENCODER, LH36EncodeFree(&decoder));
    EXPECT_EQ(CODEC_ERR_TOO_FEW_FRAMES, LH36Decode(decoder, &frame)); // empty ring
    // The limits 0.5 and 5 belong to the range; the values just outside are refused.
    EXPECT_EQ(CODEC_ERR_TIME_SCALE, LH36SetTimeScale(decoder, 0.49f));
    EXPECT_EQ(CODEC_ERR_TIME_SCALE, LH36SetTimeScale(decoder, 5.01f));
    EXPECT_EQ(CODEC_OK, LH36SetTimeScale(decoder, 0.5f));
    EXPECT_EQ(CODEC_OK, LH36SetTimeScale(decoder, 5.0f));
    EXPECT_EQ(CODEC_ERR_STREAM_2, LH36SetEncoderLayers(encoder, 0));
    EXPECT_EQ(CODEC_ERR_STREAM_4, LH36SetEncoderLayers(encoder, 3)); // 3200 has no layer 2
    uint16_t rate = 0;
    uint32_t mask = 0;
    // The rate is worked out for the layers asked about: this encoder codes only one layer, yet
    // both layers give 6400.
    EXPECT_EQ(CODEC_OK, LH36BitRateForLayers(encoder, 3, &rate));
    EXPECT_EQ(6400, rate);
    // Picks the layers that fit into the rate. 4800 has room for one layer of 3200 but not for
    // two, and 3000 has room for none, which gives an empty mask and still succeeds.
    EXPECT_EQ(CODEC_OK, LH36LayersForBitRate(encoder, 4800, &mask));
    EXPECT_EQ(1u, mask);
    EXPECT_EQ(CODEC_OK, LH36LayersForBitRate(encoder, 6400, &mask));
    EXPECT_EQ(3u, mask);
    EXPECT_EQ(CODEC_OK, LH36LayersForBitRate(encoder, 3000, &mask));
    EXPECT_EQ(0u, mask);
    // An empty handle and a missing pointer to the handle have different status codes.
    CodecHandle *none = nullptr;
    EXPECT_EQ(CODEC_ERR_HANDLE, LH36EncodeFree(&none));
    EXPECT_EQ(CODEC_ERR_NULL, LH36EncodeFree(nullptr));
    EXPECT_EQ(CODEC_OK, LH36EncodeFree(&encoder));
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&decoder));
    // The release clears the caller's pointer.
    EXPECT_EQ(nullptr, encoder);
    CodecQuery query = nullptr;
    ASSERT_EQ(CODEC_OK, LH36VersionQuery6400(&query));
    uint32_t version = 0;
    EXPECT_EQ(CODEC_OK, query(2, &version));
    EXPECT_EQ(0x03000006u, version);
    EXPECT_EQ(20, query(3, &version));
}

// The capability record, and the query each variant hands out: its encoder
// version for every code, success only for the codes 1, 2 and 4.
TEST(Lh36Codec, CapabilitiesAndVersionQueries)
{
    CodecCapabilities capabilities{};
    EXPECT_EQ(CODEC_ERR_NULL, LH36Capabilities(nullptr));
    ASSERT_EQ(CODEC_OK, LH36Capabilities(&capabilities));
    EXPECT_EQ(0xFB, capabilities.Flags);
    EXPECT_EQ(0.5f, capabilities.MinTimeScale);
    EXPECT_EQ(5.0f, capabilities.MaxTimeScale);

    const struct
    {
        const char *Name;
        CodecStatus (*Get)(CodecQuery *);
        uint32_t Version;
    } variants[] = {{"3200", LH36VersionQuery3200, 0x03000003u}, {"6400", LH36VersionQuery6400, 0x03000006u}};
    const struct
    {
        uint16_t Code;
        CodecStatus Status;
    } codes[] = {{0, 20}, {1, CODEC_OK}, {2, CODEC_OK}, {3, 20}, {4, CODEC_OK}, {5, 20}, {0xFFFF, 20}};
    for (const auto &variant : variants) {
        SCOPED_TRACE(variant.Name);
        EXPECT_EQ(CODEC_ERR_NULL, variant.Get(nullptr));
        CodecQuery query = nullptr;
        ASSERT_EQ(CODEC_OK, variant.Get(&query));
        ASSERT_NE(nullptr, query);
        for (const auto &code : codes) {
            // Reset to 0 for every code, so the comparison below proves that the version is
            // written even when the status is 20.
            uint32_t version = 0;
            EXPECT_EQ(code.Status, query(code.Code, &version)) << code.Code;
            EXPECT_EQ(variant.Version, version) << code.Code;
        }
        EXPECT_EQ(CODEC_OK, query(1, nullptr));
    }
}

// The extension table is reached through the handle it was built into and
// drives that handle; freed, it is gone and the handle still works.
TEST(Lh36Codec, ExtensionTableOfAHandle)
{
    CodecHandle *decoder = nullptr;
    ASSERT_EQ(CODEC_OK, LH36DecodeInit3200(&decoder));
    EXPECT_EQ(nullptr, GetLH36Extensions(nullptr));
    // Making a handle does not build its table; only CreateLH36Extensions does.
    EXPECT_EQ(nullptr, GetLH36Extensions(decoder));
    EXPECT_EQ(CODEC_ERR_HANDLE, CreateLH36Extensions(nullptr));
    EXPECT_EQ(CODEC_ERR_HANDLE, FreeLH36Extensions(nullptr));
    ASSERT_EQ(CODEC_OK, CreateLH36Extensions(decoder));
    LH36ExtensionTable *table = GetLH36Extensions(decoder);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(nullptr, table->LayerTable);
    ASSERT_EQ(CODEC_OK, table->SetTimeScale(decoder, 2.5f));
    float scale = 0.0f;
    ASSERT_EQ(CODEC_OK, table->GetTimeScale(decoder, &scale));
    EXPECT_EQ(2.5f, scale);
    EXPECT_EQ(CODEC_ERR_TIME_SCALE, table->SetTimeScale(decoder, 6.0f));

    EXPECT_EQ(CODEC_OK, FreeLH36Extensions(decoder));
    EXPECT_EQ(nullptr, GetLH36Extensions(decoder));
    // Freeing a table that is already gone succeeds.
    EXPECT_EQ(CODEC_OK, FreeLH36Extensions(decoder));
    // The scale set through the table is still there after the table is freed, so it belongs to
    // the handle.
    EXPECT_EQ(CODEC_OK, LH36GetTimeScale(decoder, &scale));
    EXPECT_EQ(2.5f, scale);
    // Built again, it is a new table; the handle's release frees it.
    ASSERT_EQ(CODEC_OK, CreateLH36Extensions(decoder));
    EXPECT_NE(nullptr, GetLH36Extensions(decoder));
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&decoder));
}

// The table's capability entry tells a caller which layers a handle can
// code before it asks for them: the wide modes take both, the narrow ones the
// first only, and an encoder may be set to no layer the mask leaves out.
TEST(Lh36Codec, CapabilityMaskOfTheExtensionTableNamesTheLayersAHandleTakes)
{
    const struct
    {
        const char *Name;
        CodecStatus (*Init)(CodecHandle **);
        CodecStatus (*Free)(CodecHandle **);
        bool Encoder;
        uint32_t Mask;
    } cases[] = {
        {"encoder 3200", LH36EncodeInit3200, LH36EncodeFree, true, 1},
        {"encoder 6400", LH36EncodeInit6400, LH36EncodeFree, true, 3},
        {"decoder 3200", LH36DecodeInit3200, LH36DecodeFree, false, 1},
        {"decoder 6400", LH36DecodeInit6400, LH36DecodeFree, false, 3},
    };
    for (const auto &c : cases) {
        CodecHandle *handle = nullptr;
        ASSERT_EQ(CODEC_OK, c.Init(&handle)) << c.Name;
        ASSERT_EQ(CODEC_OK, CreateLH36Extensions(handle)) << c.Name;
        LH36ExtensionTable *table = GetLH36Extensions(handle);
        ASSERT_NE(nullptr, table) << c.Name;
        // A value that is no valid mask, so a call that succeeds without writing is noticed.
        uint32_t mask = 99;
        EXPECT_EQ(CODEC_OK, table->GetCapabilities(handle, &mask)) << c.Name;
        EXPECT_EQ(c.Mask, mask) << c.Name;
        EXPECT_EQ(CODEC_ERR_NULL, table->GetCapabilities(handle, nullptr)) << c.Name;
        EXPECT_EQ(CODEC_ERR_HANDLE, table->GetCapabilities(nullptr, &mask)) << c.Name;
        if (c.Encoder) {
            for (uint32_t layers : {1u, 3u}) {
                // True when no requested layer is missing from the mask. For the narrow encoder 3
                // & ~1 leaves 2, so setting both layers must fail; for the wide one 3 & ~3 is 0
                // and it must succeed.
                const bool within = (layers & ~mask) == 0;
                EXPECT_EQ(within, table->SetEncoderLayers(handle, layers) == CODEC_OK)
                    << c.Name << " " << layers;
            }
        }
        EXPECT_EQ(CODEC_OK, c.Free(&handle)) << c.Name;
    }
}

// A reset request made through the extension table restarts the phases of
// the second layer's synthesis from the next frame on: what came before is
// untouched, what follows differs, and an encoder takes no request.
TEST(Lh36Codec, ResetRequestOfTheExtensionTableRestartsThePhasesAtTheNextFrame)
{
    const std::vector<uint8_t> stream = EncodeStream(Voiced(140.0, 160 * 8), true);
    // Decodes the eight frames on a fresh handle and makes the request just before frame
    // resetBefore. With -1 the loop never makes it, which gives the reference run.
    const auto decode = [&](int resetBefore) {
        CodecHandle *handle = nullptr;
        EXPECT_EQ(CODEC_OK, LH36DecodeInit6400(&handle));
        EXPECT_EQ(CODEC_OK, CreateLH36Extensions(handle));
        LH36ExtensionTable *table = GetLH36Extensions(handle);
        std::vector<int16_t> samples(160);
        std::vector<uint8_t> ring(stream);
        ring.push_back(0);
        CodecFrame frame{samples.data(),
                         0,
                         ring.data(),
                         static_cast<uint16_t>(ring.size()),
                         0,
                         0,
                         static_cast<uint16_t>(stream.size()),
                         0};
        std::vector<std::vector<int16_t>> frames;
        for (int f = 0; f < 8; ++f) {
            if (f == resetBefore) {
                EXPECT_EQ(CODEC_OK, table->SetResetRequest(handle, 1));
            }
            EXPECT_EQ(CODEC_OK, LH36Decode(handle, &frame));
            // The sample buffer is reused by the next call, so each frame is copied out.
            frames.emplace_back(samples.begin(), samples.begin() + frame.SampleCount);
        }
        EXPECT_EQ(CODEC_OK, LH36DecodeFree(&handle));
        return frames;
    };
    const auto plain = decode(-1);
    const auto reset = decode(4);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(reset[f], plain[f]) << "frame " << f;
    // Frames 4 to 7 are compared as a whole: one differing sample is enough, and it need not lie
    // in frame 4.
    EXPECT_NE(std::vector(reset.begin() + 4, reset.end()), std::vector(plain.begin() + 4, plain.end()));

    CodecHandle *encoder = nullptr;
    ASSERT_EQ(CODEC_OK, LH36EncodeInit3200(&encoder));
    ASSERT_EQ(CODEC_OK, CreateLH36Extensions(encoder));
    EXPECT_EQ(CODEC_ERR_NOT_DECODER, GetLH36Extensions(encoder)->SetResetRequest(encoder, 1));
    EXPECT_EQ(CODEC_OK, LH36EncodeFree(&encoder));
}

// The search starts at start and must find the given number of frames before limit, the write
// position. It returns the byte after the last frame, -1 when the data ends too early, and -2 when
// a frame has more layers than the codec knows.
TEST(Lh36Codec, FindFrameEndCases)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> ring;
        uint32_t start, limit, frames;
        int32_t expected;
    };
    std::vector<uint8_t> ring(40, 0);
    // Sets the top bit of the listed bytes in an otherwise zero ring. On the last byte of a layer,
    // such as 7 or 15, that bit announces another layer.
    auto withTop = [&](std::initializer_list<int> bytes) {
        std::vector<uint8_t> r(40, 0);
        for (int b : bytes)
            r[static_cast<size_t>(b)] = 0x80;
        return r;
    };
    // In the wrapping case the first layer fills bytes 32 to 39, and the bit in byte 39 asks for a
    // second, which lies in bytes 0 to 7 and ends at 8, just at the limit. With the limit at 4 the
    // same frame is incomplete. Bits in bytes 7 and 15 ask for a third layer, hence -2.
    const Case cases[] = {
        {"empty", ring, 5, 5, 1, -1},
        {"one base layer", ring, 0, 8, 1, 8},
        {"two frames", ring, 0, 16, 2, 16},
        // The base layer says another follows, but the data ends before it
        // is complete: the frame is incomplete, also on unwrapped data.
        {"second layer not yet written", withTop({7}), 0, 12, 1, -1},
        {"top bit before the write position", withTop({7}), 0, 8, 1, -1},
        {"layer chain longer than the table", withTop({7, 15}), 0, 24, 1, -2},
        {"wrapping two-layer frame", withTop({39}), 32, 8, 1, 8},
        {"wrapping frame cut short", withTop({39}), 32, 4, 1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, FindFrameEnd(c.ring.data(), c.start, c.limit, 40, c.frames, nullptr)) << c.name;
}

TEST(Lh36Codec, EncoderPlacesFramesAtTheWritePositionAndWraps)
{
    CodecHandle *encoder = nullptr;
    ASSERT_EQ(CODEC_OK, LH36EncodeInit6400(&encoder));
    std::vector<int16_t> samples = Voiced(120.0, 160);
    std::vector<uint8_t> ring(20, 0);
    // Writing begins at byte 12 of 20, so the first layer ends at the last byte of the ring and
    // the second starts at byte 0.
    CodecFrame frame{samples.data(), 0, ring.data(), 20, 0, 0, 12, 0};
    ASSERT_EQ(CODEC_OK, LH36Encode(encoder, &frame));
    EXPECT_EQ(8, frame.WriteByte); // 16 bytes from byte 12, wrapped
    // Byte 19 ends the first layer and must announce the second; byte 7 ends the second and must
    // not announce a third.
    EXPECT_EQ(0x80, ring[19] & 0x80);
    EXPECT_EQ(0, ring[7] & 0x80);
    uint32_t layers = 0;
    // A wide encoder limited to the first layer writes frames of 8 bytes, as the second call
    // shows.
    ASSERT_EQ(CODEC_OK, LH36SetEncoderLayers(encoder, 1));
    ASSERT_EQ(CODEC_OK, LH36GetEncoderLayers(encoder, &layers));
    EXPECT_EQ(1u, layers);
    frame.WriteByte = 0;
    ASSERT_EQ(CODEC_OK, LH36Encode(encoder, &frame));
    EXPECT_EQ(8, frame.WriteByte);
    EXPECT_EQ(CODEC_OK, LH36EncodeFree(&encoder));
}

TEST(Lh36Codec, StripAndMergeLayers)
{
    std::vector<uint8_t> stream = EncodeStream(Voiced(150.0, 160 * 12), true);
    ASSERT_EQ(12u * 16u, stream.size());
    CodecHandle *handle = nullptr;
    ASSERT_EQ(CODEC_OK, LH36DecodeInit6400(&handle));
    std::vector<int16_t> none(1);
    std::vector<uint8_t> source(stream);
    source.push_back(0);
    CodecFrame in{none.data(),
                  0,
                  source.data(),
                  static_cast<uint16_t>(source.size()),
                  0,
                  0,
                  static_cast<uint16_t>(stream.size()),
                  0};
    std::vector<uint8_t> baseRing(200), extraRing(200), mergedRing(400);
    CodecFrame base{none.data(), 0, baseRing.data(), 200, 0, 0, 0, 0};
    CodecFrame extra{none.data(), 0, extraRing.data(), 200, 0, 0, 0, 0};
    CodecFrame merged{none.data(), 0, mergedRing.data(), 400, 0, 0, 0, 0};
    EXPECT_EQ(CODEC_ERR_STREAM_2, LH36StripLayers(handle, &in, &base, 0));
    // Twelve base layers of 8 bytes make 96. The same input frame is stripped again below and
    // still gives all twelve, so stripping does not use up its source.
    ASSERT_EQ(CODEC_OK, LH36StripLayers(handle, &in, &base, 1));
    EXPECT_EQ(96, base.WriteByte);
    for (int f = 0; f < 12; ++f)
        EXPECT_EQ(0, baseRing[8 * f + 7] & 0x80);
    // Output byte i comes from frame i / 8 of the 16-byte frames: byte 9 is stream byte 17. In
    // every eighth byte the top bit is ignored, because a base layer standing alone must not
    // announce another.
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(stream[16 * (i / 8) + i % 8] & (i % 8 == 7 ? 0x7F : 0xFF), baseRing[i]);
    ASSERT_EQ(CODEC_OK, LH36StripLayers(handle, &in, &extra, 2));
    EXPECT_EQ(96, extra.WriteByte);
    uint32_t present = 0;
    ASSERT_EQ(CODEC_OK, LH36LayersPresent(handle, &in, &present));
    EXPECT_EQ(3u, present);
    ASSERT_EQ(CODEC_OK, LH36LayersPresent(handle, &base, &present));
    EXPECT_EQ(1u, present);
    // Two sources that claim the same layer cannot be merged.
    EXPECT_EQ(CODEC_ERR_STREAM_2, LH36MergeLayers(handle, &base, &extra, &merged, 1, 1));
    // The sources are given with the second layer first. The result must still have the layers in
    // their normal order with the follow-on bits set again, byte for byte the encoder's stream.
    ASSERT_EQ(CODEC_OK, LH36MergeLayers(handle, &extra, &base, &merged, 2, 1));
    ASSERT_EQ(stream.size(), merged.WriteByte);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), mergedRing.begin()));
    uint16_t count = 0, byte = 0;
    uint8_t bit = 0;
    ASSERT_EQ(CODEC_OK, LH36CountFrames(handle, &in, &count, &byte, &bit));
    EXPECT_EQ(12, count);
    EXPECT_EQ(stream.size(), byte);
    // The destination fills up.
    std::vector<uint8_t> small(20);
    // Room for two base layers of 8 bytes, not for twelve, so the call has to report a full
    // destination.
    CodecFrame tiny{none.data(), 0, small.data(), 20, 0, 0, 0, 0};
    EXPECT_EQ(CODEC_ERR_STREAM_3, LH36StripLayers(handle, &in, &tiny, 1));
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&handle));
}

// A one-layer decoder must step over the second layer without letting it affect the sound.
TEST(Lh36Codec, NarrowDecoderGivesTheSameSamplesFromTheWideStreamAsFromItsStrippedCopy)
{
    std::vector<uint8_t> wide = EncodeStream(Voiced(110.0, 160 * 20), true);
    std::vector<uint8_t> narrow;
    for (size_t f = 0; f < wide.size() / 16; ++f) {
        narrow.insert(narrow.end(), wide.begin() + static_cast<std::ptrdiff_t>(16 * f),
                      wide.begin() + static_cast<std::ptrdiff_t>(16 * f + 8));
        // The last byte kept still announces the second layer that was just cut off. Uncleared,
        // the next frame's bytes would be taken for it.
        narrow.back() &= 0x7F;
    }
    std::vector<int16_t> fromWide = DecodeStream(wide, false);
    std::vector<int16_t> fromNarrow = DecodeStream(narrow, false);
    EXPECT_EQ(20u * 160u, fromWide.size());
    EXPECT_EQ(fromNarrow, fromWide);
}

TEST(Lh36Codec, VoicedInputKeepsItsPitchAndEnergyEnvelope)
{
    for (bool wide : {false, true}) {
        for (double f0 : {80.0, 120.0, 200.0, 300.0}) {
            // A period of 80 Hz is 100 samples, just past the longest lag the judge can pick. Its
            // neighbour 99 stands for 80.8 Hz, well inside the tolerance of 5 per cent.
            std::vector<int16_t> input = Voiced(f0, 160 * 60);
            std::vector<int16_t> output = DecodeStream(EncodeStream(input, wide), wide);
            ASSERT_EQ(input.size(), output.size());
            // Samples 3200 to 8000 are used, so the first 20 frames, where the decoder settles, do
            // not count.
            double pitch = AutocorrelationPitch(output, 3200, 8000);
            EXPECT_NEAR(f0, pitch, 0.05 * f0) << "wide " << wide;
            double best = -1.0;
            std::vector<double> a = FrameEnergy(input, 0);
            // The output lags the input by an unknown delay, so the envelopes are compared at
            // shifts of up to 480 samples, three frames, and the best match counts.
            for (size_t lag = 0; lag <= 480; lag += 40)
                best = std::max(best, Correlation(a, FrameEnergy(output, lag)));
            EXPECT_GE(best, 0.8) << f0 << " wide " << wide;
        }
    }
}

// Extreme input: silence, full-scale constants, a square wave, noise, single clicks and a sweep.
// Only statuses and sizes are checked, since there is no pitch or envelope to keep.
TEST(Lh36Codec, HostileInputsCodeAndDecodeSafely)
{
    std::mt19937 random(5);
    std::vector<std::vector<int16_t>> inputs;
    inputs.emplace_back(160 * 12, int16_t{0});
    inputs.emplace_back(160 * 12, int16_t{32767});
    inputs.emplace_back(160 * 12, int16_t{-32768});
    std::vector<int16_t> square(160 * 12), noise(160 * 12), clicks(160 * 12, 0), chirp(160 * 12);
    for (size_t t = 0; t < square.size(); ++t) {
        square[t] = (t / 7) % 2 == 0 ? 32767 : -32768;
        noise[t] = static_cast<int16_t>(random());
        if (t % 397 == 0)
            clicks[t] = 32767;
        // The phase grows with the square of t. Its step reaches pi per sample at the end, so the
        // sweep runs from 0 to half the sampling rate.
        chirp[t] = static_cast<int16_t>(30000.0 * std::sin(M_PI * t * t / (2.0 * square.size())));
    }
    inputs.push_back(square);
    inputs.push_back(noise);
    inputs.push_back(clicks);
    inputs.push_back(chirp);
    for (const auto &input : inputs)
        for (bool wide : {false, true}) {
            std::vector<uint8_t> stream = EncodeStream(input, wide);
            ASSERT_EQ(12u * (wide ? 16u : 8u), stream.size());
            EXPECT_EQ(12u * 160u, DecodeStream(stream, wide, 1.0f).size());
            // At the largest time scale each coded frame yields five frames of sound.
            EXPECT_EQ(12u * 160u * 5u, DecodeStream(stream, wide, 5.0f).size());
        }
}

TEST(Lh36Codec, TimeScaleSpreadsOrCompressesFrames)
{
    std::vector<uint8_t> stream = EncodeStream(Voiced(130.0, 160 * 10), false);
    std::vector<uint16_t> counts;
    std::vector<int16_t> slow = DecodeStream(stream, false, 2.0f, &counts);
    EXPECT_EQ(2u * 10u * 160u, slow.size());
    for (uint16_t c : counts)
        EXPECT_EQ(160, c);
    counts.clear();
    // At half scale two coded frames make one of sound. The first call takes in a frame and
    // returns no samples, the second returns 160, so ten frames give five.
    std::vector<int16_t> fast = DecodeStream(stream, false, 0.5f, &counts);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(0, counts[0]);
    EXPECT_EQ(160, counts[1]);
    EXPECT_EQ(5u * 160u, fast.size());
}

TEST(Lh36Codec, LostFrameIsPlayedFromTheBackgroundWithoutReading)
{
    std::vector<uint8_t> stream = EncodeStream(std::vector<int16_t>(160 * 4, 0), false);
    CodecHandle *handle = nullptr;
    ASSERT_EQ(CODEC_OK, LH36DecodeInit3200(&handle));
    std::vector<int16_t> samples(160);
    std::vector<uint8_t> ring(stream);
    ring.push_back(0);
    CodecFrame frame{samples.data(),
                     0,
                     ring.data(),
                     static_cast<uint16_t>(ring.size()),
                     0,
                     0,
                     static_cast<uint16_t>(stream.size()),
                     0};
    ASSERT_EQ(CODEC_OK, LH36Decode(handle, &frame));
    EXPECT_EQ(8, frame.ReadByte);
    // The declaration replaces the next frame of sound only. The read position stays at 8 during
    // that call, and the call after it goes on with the second coded frame.
    ASSERT_EQ(CODEC_OK, LH36DeclareFrameLost(handle));
    ASSERT_EQ(CODEC_OK, LH36Decode(handle, &frame));
    EXPECT_EQ(8, frame.ReadByte);
    EXPECT_EQ(160, frame.SampleCount);
    ASSERT_EQ(CODEC_OK, LH36Decode(handle, &frame));
    EXPECT_EQ(16, frame.ReadByte);
    // Starts at a value the check rejects, so a call that leaves it unwritten fails.
    uint16_t level = 999;
    EXPECT_EQ(CODEC_OK, LH36GetEnergyLevel(handle, &level));
    EXPECT_LT(level, 999);
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&handle));
}

TEST(Lh36Codec, FirstFrameIsPlayedFromTheStreamNotFromTheBackground)
{
    // Loudest gain, fully voiced: nothing like the silent background.
    std::vector<uint8_t> stream;
    for (int f = 0; f < 2; ++f) {
        const uint8_t layer[8] = {40, 63, 7, 0, 0, 0, 0, 0};
        stream.insert(stream.end(), layer, layer + 8);
    }
    CodecHandle *handle = nullptr;
    ASSERT_EQ(CODEC_OK, LH36DecodeInit3200(&handle));
    std::vector<int16_t> samples(160);
    std::vector<uint8_t> ring(stream);
    ring.push_back(0);
    // Two frames of 8 bytes put the write position at 16 in a ring of 17.
    CodecFrame frame{samples.data(), 0, ring.data(), static_cast<uint16_t>(ring.size()), 0, 0, 16, 0};
    ASSERT_EQ(CODEC_OK, LH36Decode(handle, &frame));
    ASSERT_EQ(160, frame.SampleCount);
    int loudest = 0;
    for (int16_t s : samples)
        loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    EXPECT_GT(loudest, 1000);
    EXPECT_EQ(CODEC_OK, LH36DecodeFree(&handle));
}

TEST(Lh36Codec, OutputSamplesSaturateInsteadOfWrapping)
{
    // Values are rounded to the nearest integer and held at the 16-bit limits. 1e30 does not fit
    // an integer either, so the limit has to be applied before the conversion; NaN becomes 0.
    const struct
    {
        float in;
        int16_t out;
    } cases[] = {{0.4f, 0},         {-0.6f, -1},       {1234.5f, 1235},     {32766.6f, 32767},
                 {32767.4f, 32767}, {40000.0f, 32767}, {-40000.0f, -32768}, {-32768.4f, -32768},
                 {1e30f, 32767},    {-1e30f, -32768},  {std::nanf(""), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.out, Lh36OutputSample(c.in)) << c.in;
}

// ---- drivers ----

std::vector<uint8_t> ToBytes(const std::vector<int16_t> &samples)
{
    // Low byte first, whatever the machine's own order: -2 becomes FE FF. ToSamples reverses it.
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// Runs the encoding driver from memory to memory and returns the coded bytes. The verdict goes to
// ok, so a caller can test for failure as well; mode 0 codes one layer, mode 1 two, and mode 2
// switches between them.
std::vector<uint8_t> DriverEncode(const std::vector<int16_t> &samples, uint8_t mode, bool *ok,
                                  uint32_t tag = LH36_SOUND_TAG)
{
    CSoundMemoryStream input(ToBytes(samples));
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    *ok = EncodeSoundLH36(tag, &source, &sink, mode);
    return output.Bytes();
}

std::vector<uint8_t> DriverDecode(const std::vector<uint8_t> &stream, uint8_t mode, bool *ok)
{
    CSoundMemoryStream input(stream);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    *ok = DecodeSoundLH36(LH36_SOUND_TAG, &source, &sink, mode);
    return output.Bytes();
}

TEST(Lh36Driver, FrameCountsAndSizesPerMode)
{
    bool ok = false;
    // The driver codes samples / 160 + 1 frames, so 320 samples give three frames of 8 bytes, not
    // two. 7217 samples give 46.
    EXPECT_EQ(24u, DriverEncode(Voiced(100.0, 320), 0, &ok).size());
    EXPECT_TRUE(ok);
    const size_t n = 160 * 45 + 17;
    EXPECT_EQ(46u * 8u, DriverEncode(Voiced(100.0, n), 0, &ok).size());
    EXPECT_EQ(46u * 16u, DriverEncode(Voiced(100.0, n), 1, &ok).size());
    std::vector<uint8_t> switching = DriverEncode(Voiced(100.0, n), 2, &ok);
    EXPECT_TRUE(ok);
    // Mode 2 changes every 20 frames, starting with two layers: 320 bytes of wide frames, 160 of
    // narrow ones, then the last 6 wide frames with 96.
    ASSERT_EQ(20u * 16u + 20u * 8u + 6u * 16u, switching.size());
    for (int f = 0; f < 20; ++f)
        EXPECT_EQ(0x80, switching[16 * f + 7] & 0x80);
    // The narrow frames start after the first 20 * 16 = 320 bytes, and their last bytes must
    // announce no second layer.
    for (int f = 0; f < 20; ++f)
        EXPECT_EQ(0, switching[320 + 8 * f + 7] & 0x80);
}

TEST(Lh36Driver, EightBitSourcesAreWidened)
{
    SMTempFolder folder;
    std::vector<int16_t> voiced = Voiced(120.0, 160 * 6);
    std::vector<uint8_t> eight(voiced.size());
    std::vector<int16_t> widened(voiced.size());
    for (size_t i = 0; i < voiced.size(); ++i) {
        eight[i] = static_cast<uint8_t>((voiced[i] + 32768) >> 8);
        // Multiplying by 257 spreads 0 to 255 over the whole 16-bit range: 0 becomes -32768, 128
        // becomes 128 and 255 becomes 32767.
        widened[i] = static_cast<int16_t>(eight[i] * 257 - 32768);
    }
    std::string path = folder.File("eight.raw");
    ASSERT_TRUE(SMWriteWholeFile(path, std::vector<unsigned char>(eight.begin(), eight.end())));
    SoundFormat format{1, 8000, 8, 0};
    uint8_t error = 1;
    CWaveFile source(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
    ASSERT_EQ(0, error);
    CSoundMemoryStream coded;
    CWaveFile sink(&coded, true, &error);
    ASSERT_TRUE(EncodeSoundLH36(LH36_SOUND_TAG, &source, &sink, 0));
    bool ok = false;
    // Coding the 8-bit file must give the same bytes as coding samples widened by hand, which pins
    // the driver's widening to this formula.
    EXPECT_EQ(DriverEncode(widened, 0, &ok), coded.Bytes());
}

TEST(Lh36Driver, RefusesAnotherTagOrMode)
{
    bool ok = true;
    DriverEncode(Voiced(100.0, 320), 0, &ok, MakeSoundTag("7491"));
    EXPECT_FALSE(ok);
    DriverEncode(Voiced(100.0, 320), 3, &ok);
    EXPECT_FALSE(ok);
}

TEST(Lh36Driver, DecodesEveryFrameUpToTheLast)
{
    bool ok = false;
    for (uint8_t mode : {0, 1, 2}) {
        for (size_t frames : {1u, 2u, 3u, 25u}) {
            // One sample short of a full frame count makes the driver's samples / 160 + 1 come out
            // at exactly frames: 159 samples give 1.
            std::vector<uint8_t> stream = DriverEncode(Voiced(140.0, 160 * frames - 1), mode, &ok);
            ASSERT_TRUE(ok);
            std::vector<uint8_t> pcm = DriverDecode(stream, mode, &ok);
            EXPECT_TRUE(ok);
            // A frame is 160 samples of 2 bytes, so 320 bytes. No frame may be lost at the end,
            // even when there is only one.
            EXPECT_EQ(frames * 320u, pcm.size()) << "mode " << int(mode) << " frames " << frames;
        }
    }
    // A 3200 decoder reads the two-layer stream frame by frame too.
    std::vector<uint8_t> wide = DriverEncode(Voiced(140.0, 160 * 9), 1, &ok);
    // 1440 samples are nine full frames, to which the driver adds one more.
    EXPECT_EQ(10u * 320u, DriverDecode(wide, 0, &ok).size());
}

TEST(Lh36Driver, CorruptStreamIsAFailure)
{
    std::vector<uint8_t> stream(24, 0);
    stream[7] = 0x80;
    stream[15] = 0x80; // a third layer that no table holds
    bool ok = true;
    DriverDecode(stream, 1, &ok);
    EXPECT_FALSE(ok);
}

// Joins byte pairs, low byte first. An odd byte at the end is dropped.
std::vector<int16_t> ToSamples(const std::vector<uint8_t> &bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

// Real speech through every mode: frame counts and sizes, the energy
// envelope kept, and a WAVE file of the output that sox reads.
void CheckSpeech(const SMTempFolder &folder, const std::string &wave, const std::string &name)
{
    std::string raw = folder.File(name + ".raw");
    // sox brings the recording to the codec's format: 8000 Hz, mono, 16 bits, no header. -D turns
    // off dithering, whose noise would change the input from run to run.
    ASSERT_EQ(0, SMRunCommand("sox -q -D " + SMShellQuote(wave) +
                              " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + SMShellQuote(raw)))
        << "sox must be installed";
    std::vector<unsigned char> bytes = SMReadWholeFile(raw);
    std::vector<int16_t> input = ToSamples(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_GT(input.size(), 8000u);
    // The driver's frame count, which adds a frame even when the length is a multiple of 160.
    const size_t frames = input.size() / 160 + 1;
    bool ok = false;
    for (uint8_t mode : {0, 1, 2}) {
        std::vector<uint8_t> stream = DriverEncode(input, mode, &ok);
        ASSERT_TRUE(ok);
        // Modes 0 and 1 have a fixed frame size. For mode 2 the sum is built frame by frame below,
        // with 16 bytes in even blocks of 20 frames and 8 in odd ones.
        size_t expected = mode == 0 ? 8 * frames : mode == 1 ? 16 * frames : 0;
        if (mode == 2)
            for (size_t f = 0; f < frames; ++f)
                expected += (f / 20) % 2 == 0 ? 16 : 8;
        EXPECT_EQ(expected, stream.size()) << name << " mode " << int(mode);
        std::vector<int16_t> output = ToSamples(DriverDecode(stream, mode, &ok));
        EXPECT_TRUE(ok);
        ASSERT_EQ(frames * 160, output.size());
        double best = -1.0;
        std::vector<double> a = FrameEnergy(input, 0);
        for (size_t lag = 0; lag <= 480; lag += 20)
            best = std::max(best, Correlation(a, FrameEnergy(output, lag)));
        EXPECT_GE(best, 0.8) << name << " mode " << int(mode);
        std::string path = folder.File(name + "-" + std::to_string(mode) + ".wav");
        ASSERT_TRUE(SMWriteTestWave(path, output, 8000));
        std::string samples;
        ASSERT_EQ(0, SMRunCommand("soxi -s " + SMShellQuote(path), &samples));
        // soxi prints the sample count with a line end, which is cut off before the comparison.
        EXPECT_EQ(std::to_string(output.size()), samples.substr(0, samples.find_first_of("\r\n")));
    }
}

// Needs sox, espeak-ng and the recording to be installed; a missing one fails the test rather than
// skipping it. An assertion inside CheckSpeech ends only that call, so the second recording is
// still tried.
TEST(Lh36Driver, RealSpeechRoundTrip)
{
    SMTempFolder folder;
    std::string spoken = folder.File("espeak.wav");
    ASSERT_EQ(0,
              SMRunCommand("espeak-ng -w " + SMShellQuote(spoken) +
                           " \"The quick brown fox jumps over the lazy dog. Every exported head speaks with "
                           "this voice.\""))
        << "espeak-ng must be installed";
    CheckSpeech(folder, spoken, "espeak");
    std::string read =
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
    ASSERT_TRUE(std::filesystem::exists(read)) << "pocketsphinx-testdata must be installed";
    CheckSpeech(folder, read, "librivox");
}

} // namespace

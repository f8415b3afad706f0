// Damaged streams through every decoder entry point: truncations, byte flips
// and hostile header fields must give an error or some image, never a crash,
// an overrun (the sanitiser build checks) or a hang.
#include "arithmeticcoder.h"
#include "imagetesthelpers.h"
#include "progressivedecoder.h"
#include "waveletdecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace imagetest;

namespace {

// The tests depend on both name and position: HostileHeaderFieldsAreRefused takes entry 0 as the
// lossy stream and looks up "pyramid" by name.
struct Sample
{
    const char *Name;
    std::vector<uint8_t> Stream;
};

// An 8-bit lossless stream over its own colour palette, a layout no encoder
// here writes but readers accept.
std::vector<uint8_t> PaletteLosslessStream(int32_t width, int32_t height, uint32_t entries)
{
    // The data segment is a 16-bit entry count, three bytes per entry, then the coded indices.
    // Since indices are bytes taken modulo the count, entries must lie between 1 and 256.
    std::vector<uint8_t> data;
    AppendU16LE(data, static_cast<uint16_t>(entries));
    for (uint32_t i = 0; i < entries; ++i)
        data.insert(data.end(), {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)});
    std::vector<uint8_t> indices(size_t(width) * height);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint8_t>(i % entries);
    CArithmeticCoder coder;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(coder.EncodeBytes(data, indices.data(), indices.size(), 257));
    std::vector<uint8_t> stream = {'C', 'I', 'S', '3', '.', '0', '\n', 0};
    AppendU16LE(stream, WAVELET_LOSSLESS_HEADER);
    // Must follow EncodeBytes, as the length covers the coded indices appended behind the palette.
    AppendU32LE(stream, static_cast<uint32_t>(data.size()));
    AppendU16LE(stream, 0);
    AppendU16LE(stream, static_cast<uint16_t>(width));
    AppendU16LE(stream, static_cast<uint16_t>(height));
    // These land at bytes 20 to 24: 8 bits per pixel together with colour flag 1, which is what
    // marks this layout, and coding mode 2 at the end.
    stream.insert(stream.end(), {8, 1, 0, 0, 2});
    // Zero-fills the rest of the header so that the data starts exactly at the offset written into
    // bytes 8 and 9.
    stream.resize(WAVELET_LOSSLESS_HEADER, 0);
    stream.insert(stream.end(), data.begin(), data.end());
    return stream;
}

// Builds one valid stream per layout from the same small picture, so a damage test that loops over
// the result reaches the lossy, lossless, palette and static-model paths alike.
std::vector<Sample> Samples()
{
    const Image image = Gradient(40, 30);
    Image textured = Noise(40, 30, 21);
    // A quarter of the noise plus half the gradient is at most 63 + 127 = 190, so the sum cannot
    // overflow a byte.
    for (size_t i = 0; i < textured.Pixels.size(); ++i)
        textured.Pixels[i] = static_cast<uint8_t>((textured.Pixels[i] >> 2) + image.Pixels[i] / 2);
    const std::vector<uint8_t> colour = ColourRecord(textured);
    std::vector<uint8_t> grey(40 * 30);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = textured.Pixels[3 * i];
    const std::vector<uint8_t> greyRecord = GreyRecord(40, 30, grey);
    std::vector<Sample> samples;
    samples.push_back({"lossy", EncodeRecord(colour, 40, 30, WAVELET_FIXED_QUALITY, 60)});
    samples.push_back({"subsampled", EncodeRecord(colour, 40, 30, WAVELET_FIXED_QUALITY_SUBSAMPLED, 30)});
    samples.push_back({"lossless wavelet", EncodeRecord(colour, 40, 30, WAVELET_LOSSLESS_WAVELET, 0)});
    samples.push_back({"lossless bytes", EncodeRecord(colour, 40, 30, WAVELET_FIXED_QUALITY, 100)});
    samples.push_back({"grey lossy", EncodeRecord(greyRecord, 40, 30, WAVELET_FIXED_QUALITY, 70)});
    samples.push_back({"grey bytes", EncodeRecord(greyRecord, 40, 30, WAVELET_LOSSLESS_BYTES, 0)});
    samples.push_back({"pyramid", EncodeRecord(colour, 40, 30, WAVELET_PALETTE_PYRAMID, 0, 5)});
    samples.push_back({"grey pyramid", EncodeRecord(greyRecord, 40, 30, WAVELET_PALETTE_PYRAMID, 0, 8)});
    samples.push_back({"palette bytes", PaletteLosslessStream(13, 11, 40)});
    // A static-model stream is read by every decoder though no entry point here writes it.
    std::vector<uint8_t> stream;
    WaveletEncodeParams params;
    params.ImageRecord = colour.data();
    params.ImageRecordSize = colour.size();
    params.Output = &stream;
    params.Width = 40;
    params.Height = 30;
    params.Quality = 50;
    params.CodingMode = 5;
    EXPECT_EQ(EncodeImage(params), WAVELET_OK);
    samples.push_back({"static model", stream});
    return samples;
}

// Runs every decoder entry point over `stream`; the exact copy makes any read
// past its end visible to the sanitiser.
void DecodeEverywhere(const std::vector<uint8_t> &source)
{
    const std::vector<uint8_t> stream(source);
    std::vector<uint8_t> pixels, bitmap;
    int32_t w = 0, h = 0;
    // Damaged input may still decode, so no particular code is demanded; a success must only come
    // with a buffer that matches the reported size.
    if (DecodeRgbImage(stream.data(), stream.size(), w, h, pixels) == WAVELET_OK) {
        EXPECT_EQ(pixels.size(), size_t(w) * h * 3);
    }
    DecodeImage(stream.data(), stream.size(), bitmap);
    WaveletLevelBuffer buffer;
    uint32_t level = 0;
    // The buffer and level carry the progress from one call to the next. The limit of 12 calls
    // turns a decoder that keeps promising more levels into a finished test instead of a hang.
    for (int calls = 0; calls < 12; ++calls)
        if (DecodeLevel(stream.data(), stream.size(), buffer, level) != WAVELET_MORE_LEVELS)
            break;
    int32_t width = 0, height = 0;
    // A flipped size field can claim up to 65535 x 65535 pixels. Above 2^22 pixels, 2048 x 2048
    // for instance, the progressive run is skipped rather than allocating the output; the product
    // is formed in 64 bits so it cannot wrap.
    if (GetImageSize(stream.data(), stream.size(), width, height) != WAVELET_OK ||
        uint64_t(width) * height > (uint64_t(1) << 22))
        return;
    std::vector<uint32_t> out(size_t(width) * height);
    // The decoder receives bare pointers, so the output must already have the size the header
    // states, and both buffers must outlive it.
    CWaveletDecoder decoder(stream.data(), out.data());
    uint32_t available = 0;
    // Simulates a slow download: each round reveals 29 more bytes, so the decoder has to stop and
    // resume at arbitrary places. Two hundred rounds offer at most 5800 bytes.
    for (int calls = 0; calls < 200; ++calls) {
        available = std::min<uint32_t>(available + 29, static_cast<uint32_t>(stream.size()));
        decoder.SetAvailable(available);
        const int32_t code = decoder.Decode();
        if (code == WAVELET_OK || code < 0)
            break;
        // Asking for input when everything has been supplied is final; otherwise the loop would
        // repeat the same call up to its limit.
        if (code == WAVELET_NEED_INPUT && available == stream.size())
            break;
    }
}

} // namespace

// Establishes the baseline for the damage tests: every sample is valid before it is touched, so a
// refusal there is due to the damage.
TEST(WaveletRobustness, SamplesDecodeCleanly)
{
    for (const Sample &sample : Samples()) {
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        EXPECT_EQ(DecodeRgbImage(sample.Stream.data(), sample.Stream.size(), w, h, pixels), WAVELET_OK)
            << sample.Name;
    }
    // The palette layout comes back through its own palette.
    const std::vector<uint8_t> stream = PaletteLosslessStream(13, 11, 40);
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
    // Pixel 5 has index 5, whose entry is (5 x 3, 255 - 5, 5 x 7) = (15, 250, 35).
    EXPECT_EQ(pixels[3 * 5 + 0], 15);
    EXPECT_EQ(pixels[3 * 5 + 1], 250);
    EXPECT_EQ(pixels[3 * 5 + 2], 35);
}

TEST(WaveletRobustness, ProgressiveDecoderKeepsReportingItsFailure)
{
    for (const Sample &sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        std::vector<uint8_t> bad = sample.Stream;
        // Bytes 8 and 9 hold the header length. Everything before that offset stays intact, which
        // is why GetImageSize must still succeed below.
        const uint32_t header = GetU16LE(bad.data() + 8);
        // Garble all coded data: a band header, a count or a segment breaks.
        for (size_t i = header; i < bad.size(); ++i)
            bad[i] = static_cast<uint8_t>(0xA5 ^ i);
        int32_t width = 0, height = 0;
        ASSERT_EQ(GetImageSize(bad.data(), bad.size(), width, height), WAVELET_OK);
        std::vector<uint32_t> out(size_t(width) * height);
        CWaveletDecoder decoder(bad.data(), out.data());
        decoder.SetAvailable(static_cast<uint32_t>(bad.size()));
        // Starting from WAVELET_MORE_LEVELS lets the loop run at least once; any other code ends
        // it and is kept for the check below.
        int32_t code = WAVELET_MORE_LEVELS;
        for (int calls = 0; calls < 20 && code == WAVELET_MORE_LEVELS; ++calls)
            code = decoder.Decode();
        // Garbled data is not required to fail, but once a negative code is returned the next call
        // has to repeat it.
        if (code < 0) {
            EXPECT_EQ(decoder.Decode(), code) << "a failed decoder does not claim success later";
        }
    }
}

TEST(WaveletRobustness, TruncatedStreamsFailCleanly)
{
    for (const Sample &sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        const size_t size = sample.Stream.size();
        // The step grows with the position: 0 to 6 one by one, then 8, 10, 12, 15 and so on. Short
        // prefixes, where the header ends early, are covered densely and long ones sparsely.
        for (size_t cut = 0; cut < size; cut += 1 + cut / 6) {
            const std::vector<uint8_t> part(sample.Stream.begin(), sample.Stream.begin() + cut);
            std::vector<uint8_t> pixels;
            int32_t w, h;
            // Every strict prefix must be refused by the whole-image decoder, even one that lacks
            // only the tail of the data.
            EXPECT_EQ(DecodeRgbImage(part.data(), part.size(), w, h, pixels), WAVELET_FAILED) << cut;
            DecodeEverywhere(part);
        }
    }
}

TEST(WaveletRobustness, CorruptedStreamsNeverCrash)
{
    // A fixed seed makes a failing trial repeatable.
    std::mt19937 random(99);
    for (const Sample &sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        for (int trial = 0; trial < 60; ++trial) {
            std::vector<uint8_t> bad = sample.Stream;
            // Even trials make one or three flips anywhere in the stream, odd trials two or four
            // within the first 64 bytes.
            const int flips = 1 + trial % 4;
            for (int f = 0; f < flips; ++f) {
                // Half the flips land in the header, where the fields are.
                const size_t limit = trial % 2 ? std::min<size_t>(bad.size(), 64) : bad.size();
                bad[random() % limit] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            // Nothing is asserted about the outcome, because flips may cancel out or leave a
            // stream that still decodes.
            DecodeEverywhere(bad);
        }
    }
}

TEST(WaveletRobustness, HostileHeaderFieldsAreRefused)
{
    const std::vector<Sample> samples = Samples();
    // A reference into samples, which therefore has to stay alive and unchanged for the whole
    // test.
    const std::vector<uint8_t> &lossy = samples[0].Stream;
    struct Field
    {
        const char *Name;
        size_t Offset;
        std::vector<uint8_t> Bytes;
    };
    // Each entry overwrites one field in place, low byte first: the data length becomes
    // 0x7FFFFFFF, the largest signed 32-bit value, width and height 65535 each, and the header
    // length 32767.
    const Field fields[] = {
        {"huge data length", 10, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"huge width and height", 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge level size", 30, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"header beyond the stream", 8, {0xFF, 0x7F}},
    };
    for (const Field &field : fields) {
        std::vector<uint8_t> bad = lossy;
        std::copy(field.Bytes.begin(), field.Bytes.end(), bad.begin() + field.Offset);
        std::vector<uint8_t> pixels;
        int32_t w, h;
        EXPECT_EQ(DecodeRgbImage(bad.data(), bad.size(), w, h, pixels), WAVELET_FAILED) << field.Name;
        DecodeEverywhere(bad);
    }
    // Band headers whose step count does not fit the symbols.
    const uint32_t header = GetU16LE(lossy.data() + 8);
    std::vector<uint8_t> bad = lossy;
    // Writes the 16-bit field four bytes into the first band header, one above the highest
    // accepted value.
    PutU16LE(bad.data() + header + 4, 127);
    std::vector<uint8_t> pixels;
    int32_t w, h;
    EXPECT_EQ(DecodeRgbImage(bad.data(), bad.size(), w, h, pixels), WAVELET_FAILED) << "q above 126";
    // A pyramid level whose byte count is not the one its geometry gives, or
    // a palette that runs past the data.
    const auto pyramid = std::find_if(samples.begin(), samples.end(),
                                      [](const Sample &s) { return std::string(s.Name) == "pyramid"; });
    ASSERT_NE(pyramid, samples.end());
    const uint32_t start = GetU16LE(pyramid->Stream.data() + 8);
    // The colour count sits in a single byte, so 256 is stored as 0.
    const uint32_t colours = pyramid->Stream[20] == 0 ? 256 : pyramid->Stream[20];
    std::vector<uint8_t> miscounted = pyramid->Stream;
    // The palette takes three bytes per colour, and the first level's 32-bit byte count follows it
    // directly.
    const size_t countAt = start + 3 * colours;
    PutU32LE(miscounted.data() + countAt, GetU32LE(miscounted.data() + countAt) + 1);
    EXPECT_EQ(DecodeRgbImage(miscounted.data(), miscounted.size(), w, h, pixels), WAVELET_FAILED)
        << "level count";
    std::vector<uint8_t> truncated = pyramid->Stream;
    // The stated length and the actual size shrink together, so the two still agree and only the
    // palette is one byte short: 767 instead of 768 for 256 colours.
    PutU32LE(truncated.data() + 10, 3 * colours - 1);
    truncated.resize(start + 3 * colours - 1);
    EXPECT_EQ(DecodeRgbImage(truncated.data(), truncated.size(), w, h, pixels), WAVELET_FAILED) << "palette";
    // A palette layout with more entries than a palette holds, or an index
    // beyond its entries.
    std::vector<uint8_t> palette = PaletteLosslessStream(13, 11, 40);
    // The count is the first field of the data, right behind the header; 300 exceeds the 256
    // entries a byte index can address.
    PutU16LE(palette.data() + WAVELET_LOSSLESS_HEADER, 300);
    EXPECT_EQ(DecodeRgbImage(palette.data(), palette.size(), w, h, pixels), WAVELET_FAILED);
    palette = PaletteLosslessStream(13, 11, 40);
    // Only the count changes: the 40 stored entries and the indices coded from 0 to 39 remain as
    // they were.
    PutU16LE(palette.data() + WAVELET_LOSSLESS_HEADER, 20);
    EXPECT_EQ(DecodeRgbImage(palette.data(), palette.size(), w, h, pixels), WAVELET_FAILED);
}

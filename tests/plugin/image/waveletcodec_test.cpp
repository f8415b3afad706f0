// Round trips through the whole coder: photographs and synthetic images,
// every stream kind, the progressive decoder against the whole decoder.
#include "imagetesthelpers.h"
#include "progressivedecoder.h"
#include "waveletdecoder.h"
#include "waveletencoder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace imagetest;

namespace {

// The ASSERT macros need a function returning void, so this helper uses EXPECT: a failed encode is
// reported, but the caller still gets whatever the stream holds and runs on.
std::vector<uint8_t> Encode(const Image &image, int32_t quality)
{
    std::vector<uint8_t> stream;
    EXPECT_EQ(EncodeRgbImage(image.Width, image.Height, image.Pixels.data(), quality, stream), WAVELET_OK);
    return stream;
}

// The size read from the stream is checked against the size the caller encoded, so every test that
// goes through here also covers the stored dimensions.
std::vector<uint8_t> Decode(const std::vector<uint8_t> &stream, int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    return pixels;
}

// The progressive decoder fed `piece` bytes at a time; returns its last
// pixels as 3-byte pixels.
std::vector<uint8_t> DecodeProgressively(const std::vector<uint8_t> &stream, size_t piece, int32_t width,
                                         int32_t height, int *tens = nullptr)
{
    // The decoder keeps the pointer to this buffer, so it gets its full size at once and is never
    // reallocated; pieces are appended in place and announced through SetAvailable. Bytes not yet
    // delivered stay zero.
    std::vector<uint8_t> buffer(stream.size(), 0);
    std::vector<uint32_t> pixels(size_t(width) * height, 0);
    CWaveletDecoder decoder(buffer.data(), pixels.data());
    size_t available = 0;
    // Starting as if input were wanted makes the first pass deliver a piece before the first
    // Decode call.
    int32_t code = WAVELET_NEED_INPUT;
    int calls = 0;
    while (code != WAVELET_OK) {
        if (code == WAVELET_NEED_INPUT) {
            EXPECT_LT(available, stream.size()) << "decoder asks for more than the stream holds";
            // Without this break a decoder that keeps asking would loop here with nothing left to
            // add.
            if (available >= stream.size())
                break;
            // The last piece may be shorter: a 50-byte stream fed by 19 arrives as 19, 19 and 12
            // bytes.
            const size_t add = std::min(piece, stream.size() - available);
            std::memcpy(buffer.data() + available, stream.data() + available, add);
            available += add;
            decoder.SetAvailable(static_cast<uint32_t>(available));
        }
        // After WAVELET_MORE_LEVELS the loop comes back here without feeding, so the decoder must
        // go on with the bytes it already has.
        code = decoder.Decode();
        if (code == WAVELET_MORE_LEVELS && tens)
            ++*tens;
        EXPECT_TRUE(code == WAVELET_OK || code == WAVELET_MORE_LEVELS || code == WAVELET_NEED_INPUT) << code;
        // Negative codes are errors and end the loop. The call limit turns a decoder that makes no
        // progress into a failed test instead of a hang.
        if (code < 0 || ++calls > 100000)
            break;
    }
    EXPECT_EQ(decoder.Decode(), WAVELET_OK) << "a finished decoder keeps answering 0";
    std::vector<uint8_t> out(pixels.size() * 3);
    // Pixels are packed with the first byte of the 3-byte form lowest: 0x00332211 unpacks to 11,
    // 22, 33 in hex. The top byte must stay zero, because ShownPictures compares whole 32-bit
    // values.
    for (size_t i = 0; i < pixels.size(); ++i) {
        out[3 * i] = pixels[i] & 0xFF;
        out[3 * i + 1] = (pixels[i] >> 8) & 0xFF;
        out[3 * i + 2] = (pixels[i] >> 16) & 0xFF;
        EXPECT_EQ(pixels[i] >> 24, 0u);
    }
    return out;
}

struct PhotoCase
{
    const char *Source;
    const char *Options;
};

const PhotoCase WAVELET_TEST_PHOTOS[] = {
    {"grace_hopper.jpg", "-resize 96x112!"},
    {"Minduka_Present_Blue_Pack.png", "-background white -flatten -crop 101x77+9+20 +repage"},
    {"rose:", ""},
};

// A name ending in a colon, such as "rose:", is passed on unchanged because it is not a file in
// the sample folder. back() needs a name that is not empty.
std::string SourcePath(const PhotoCase &photo)
{
    const std::string name = photo.Source;
    return name.back() == ':' ? name : SampleFolder() + name;
}

} // namespace

TEST(WaveletCodec, PhotographsRoundTripExactlyAtQuality100AndRiseInPsnrWithQuality)
{
    for (const PhotoCase &photo : WAVELET_TEST_PHOTOS) {
        SCOPED_TRACE(photo.Source);
        const Image image = LoadPhoto(SourcePath(photo), photo.Options);
        ASSERT_FALSE(image.Pixels.empty());
        EXPECT_EQ(Decode(Encode(image, 100), image.Width, image.Height), image.Pixels);

        const std::vector<uint8_t> record = ColourRecord(image);
        // The quality argument is 0 here, yet the result must be exact: in this mode the quality
        // must not cost any detail.
        const std::vector<uint8_t> lossless =
            EncodeRecord(record, image.Width, image.Height, WAVELET_LOSSLESS_WAVELET, 0);
        EXPECT_EQ(lossless[25], 2) << "reversible colour transform";
        EXPECT_EQ(Decode(lossless, image.Width, image.Height), image.Pixels);

        // Both start at zero, so quality 10 only has to give a positive PSNR and a stream that is
        // not empty; each later quality must strictly beat the one before in both.
        double previous = 0.0;
        size_t previousSize = 0;
        for (int32_t quality : {10, 30, 50, 70, 90, 99}) {
            const std::vector<uint8_t> stream = Encode(image, quality);
            const double psnr = Psnr(Decode(stream, image.Width, image.Height), image.Pixels);
            RecordProperty(std::string(photo.Source) + "_q" + std::to_string(quality) + "_psnr",
                           std::to_string(psnr));
            EXPECT_GT(psnr, previous) << "quality " << quality;
            EXPECT_GT(stream.size(), previousSize) << "quality " << quality;
            previous = psnr;
            previousSize = stream.size();
        }
        // The loop leaves the PSNR of its last quality, 99, in this variable, so the order of the
        // list matters.
        EXPECT_GT(previous, 40.0) << "quality 99 is close to the source";
    }
}

TEST(WaveletCodec, SyntheticImagesRoundTrip)
{
    struct Case
    {
        const char *Name;
        Image Source;
        // Lower bound in dB for quality 75. The 99.0 of the 1 x 1 and 6 x 200 noise images
        // practically demands an exact result, which a lossy coding of noise would not reach;
        // ordinary noise is only asked for 8.0.
        double MinimumPsnrAt75;
    };
    const Case cases[] = {
        {"gradient", Gradient(64, 48), 35.0},     {"odd gradient", Gradient(37, 29), 35.0},
        {"noise", Noise(40, 33, 1), 8.0},         {"one pixel", Noise(1, 1, 2), 99.0},
        {"very wide", Gradient(700, 9), 25.0},    {"very tall", Gradient(7, 300), 25.0},
        {"narrow strip", Noise(6, 200, 3), 99.0}, {"just seven", Gradient(7, 7), 25.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const Image &image = c.Source;
        // Each image goes through both exact paths, quality 100 and the lossless wavelet mode,
        // before the lossy one, so odd and extreme sizes are tried on all three.
        EXPECT_EQ(Decode(Encode(image, 100), image.Width, image.Height), image.Pixels);
        const std::vector<uint8_t> lossless =
            EncodeRecord(ColourRecord(image), image.Width, image.Height, WAVELET_LOSSLESS_WAVELET, 0);
        EXPECT_EQ(Decode(lossless, image.Width, image.Height), image.Pixels);
        const std::vector<uint8_t> stream = Encode(image, 75);
        EXPECT_GE(Psnr(Decode(stream, image.Width, image.Height), image.Pixels), c.MinimumPsnrAt75);
    }
}

TEST(WaveletCodec, TinyImagesUseLosslessBytesWhateverTheQuality)
{
    // An image 6 pixels wide must come back exactly even at quality 20, which would visibly damage
    // noise if it were applied.
    const Image narrow = Noise(6, 20, 4);
    const std::vector<uint8_t> stream = Encode(narrow, 20);
    EXPECT_EQ(stream[24], 2) << "coding mode";
    EXPECT_EQ(GetU16LE(stream.data() + 8), WAVELET_LOSSLESS_HEADER);
    EXPECT_EQ(Decode(stream, 6, 20), narrow.Pixels);

    // A 1 x 1 image: three one-symbol segments, each closed by the marker.
    const Image one = Noise(1, 1, 5);
    const std::vector<uint8_t> single = Encode(one, 100);
    // The 32-bit value at offset 10 counts the coded bytes that follow the 60 bytes before them,
    // so together they must account for the whole stream.
    EXPECT_EQ(single.size(), size_t(60) + GetU32LE(single.data() + 10));
    int markers = 0;
    // The bound keeps the 3-byte comparison inside the stream: with 70 bytes the last start tried
    // is 67, which covers bytes 67 to 69.
    for (size_t i = 60; i + 3 <= single.size(); ++i)
        markers += std::memcmp(&single[i], "cod", 3) == 0;
    EXPECT_EQ(markers, 3);
    // With three markers counted and one of them at the very end, no bytes can trail the last
    // segment.
    EXPECT_EQ(std::memcmp(&single[single.size() - 3], "cod", 3), 0);
}

TEST(WaveletCodec, GreyImagesRoundTripAndExpandToRgb)
{
    const int32_t width = 50, height = 47;
    std::vector<uint8_t> grey(size_t(width) * height);
    // The division is by whole rows, so each row is shifted by a further 3: pixel 50, the first of
    // row 1, gives 350 + 3 = 353, stored as 97.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>((i * 7 + i / width * 3) & 0xFF);
    std::vector<uint8_t> expanded;
    for (uint8_t g : grey)
        expanded.insert(expanded.end(), {g, g, g});
    const std::vector<uint8_t> record = GreyRecord(width, height, grey);

    for (uint32_t mode : {WAVELET_LOSSLESS_BYTES, WAVELET_LOSSLESS_WAVELET}) {
        SCOPED_TRACE(mode);
        // Quality 50 is passed to both lossless modes and must have no effect on the exact result.
        const std::vector<uint8_t> stream = EncodeRecord(record, width, height, mode, 50);
        EXPECT_EQ(stream[21], 0) << "grey colour flag";
        EXPECT_EQ(Decode(stream, width, height), expanded);
        EXPECT_EQ(DecodeProgressively(stream, 19, width, height), expanded)
            << "grey streams are decoded whole";
    }
    const std::vector<uint8_t> lossy = EncodeRecord(record, width, height, WAVELET_FIXED_QUALITY, 80);
    // A lossy result cannot be compared with the source, so this whole decode serves as the
    // reference for the progressive one below.
    const std::vector<uint8_t> decoded = Decode(lossy, width, height);
    EXPECT_GT(Psnr(decoded, expanded), 25.0);
    // The 16-bit field at offset 8 is the header length; with a single plane it must be 41 + 16 +
    // 2 = 59.
    EXPECT_EQ(GetU16LE(lossy.data() + 8), 41 + 4 * 4 + 2) << "one plane descriptor";
    EXPECT_EQ(DecodeProgressively(lossy, 23, width, height), decoded);

    std::vector<uint8_t> bitmap;
    ASSERT_EQ(DecodeImage(lossy.data(), lossy.size(), bitmap), WAVELET_OK);
    EXPECT_EQ(GetU32LE(bitmap.data() + 16), WAVELET_GREY_PIXEL_OFFSET);
    // The image record starts 20 bytes into the bitmap and keeps its bit depth at offset 16, the
    // same field EncoderFailuresAreErrors overwrites in its input record.
    EXPECT_EQ(GetU32LE(bitmap.data() + 20 + 16), 8u);
    // Palette entries take four bytes each, so this reads the second byte of entry 200, which must
    // equal its own index in a grey ramp.
    EXPECT_EQ(bitmap[WAVELET_BITMAP_HEADER + 4 * 200 + 1], 200) << "grey ramp palette";
}

TEST(WaveletCodec, ProgressiveDecoderInSmallPiecesEndsWithTheWholeImage)
{
    const Image photo = LoadPhoto(SourcePath(WAVELET_TEST_PHOTOS[0]), "-resize 100x117!");
    ASSERT_FALSE(photo.Pixels.empty());
    struct Case
    {
        const char *Name;
        Image Source;
        uint32_t Mode;
        int32_t Quality;
    };
    const Case cases[] = {
        {"photo q60", photo, WAVELET_FIXED_QUALITY, 60},
        {"photo q95 subsampled", photo, WAVELET_FIXED_QUALITY_SUBSAMPLED, 95},
        {"photo q8 subsampled", photo, WAVELET_FIXED_QUALITY_SUBSAMPLED, 8},
        {"odd gradient q40", Gradient(45, 23), WAVELET_FIXED_QUALITY, 40},
        {"lossless bytes", Noise(30, 20, 6), WAVELET_FIXED_QUALITY, 100},
        {"lossless wavelet", Gradient(33, 30), WAVELET_LOSSLESS_WAVELET, 0},
        {"palette pyramid", Gradient(33, 30), WAVELET_PALETTE_PYRAMID, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const Image &image = c.Source;
        const std::vector<uint8_t> stream =
            EncodeRecord(ColourRecord(image), image.Width, image.Height, c.Mode, c.Quality);
        // The whole decoder gives the reference, so lossy cases need no PSNR limit here: both
        // decoders must agree to the last bit.
        const std::vector<uint8_t> whole = Decode(stream, image.Width, image.Height);
        // Seven bytes is less than even the fixed part of the header, so the decoder must cope
        // with a split header; the last size delivers the whole stream in one go.
        for (size_t piece : {size_t(7), size_t(97), stream.size()}) {
            int tens = 0;
            EXPECT_EQ(DecodeProgressively(stream, piece, image.Width, image.Height, &tens), whole) << piece;
            // Previews are only demanded of the plain fixed-quality cases below 100, photo q60 and
            // odd gradient q40, and only with the smallest pieces. The other modes may finish
            // without showing one.
            if (c.Mode == WAVELET_FIXED_QUALITY && c.Quality < 100 && piece == 7) {
                EXPECT_GT(tens, 0) << "previews are shown while the stream arrives";
            }
        }
    }
}

TEST(WaveletCodec, ProgressiveDecoderPaintsAtScaleTwoFirstForAFiveLevelStream)
{
    const Image image = Gradient(128, 128);
    const std::vector<uint8_t> stream = Encode(image, 70);
    // The steps below count on five levels; a different level count would change which calls
    // return a preview.
    ASSERT_EQ(stream[29], 5);
    std::vector<uint32_t> pixels(128 * 128, 0);
    // The stream is already complete, so the decoder reads it directly and SetAvailable alone
    // limits how much of it may be used.
    CWaveletDecoder decoder(stream.data(), pixels.data());
    decoder.SetAvailable(9);
    EXPECT_EQ(decoder.Decode(), WAVELET_NEED_INPUT);
    decoder.SetAvailable(static_cast<uint32_t>(stream.size()));
    // Even with every byte at hand the decoder must stop once for a preview; the next call then
    // runs through to the finished image.
    EXPECT_EQ(decoder.Decode(), WAVELET_MORE_LEVELS);
    // A quarter-scale preview of a smooth gradient is already close.
    std::vector<uint8_t> preview(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        preview[3 * i] = pixels[i] & 0xFF;
        preview[3 * i + 1] = (pixels[i] >> 8) & 0xFF;
        preview[3 * i + 2] = (pixels[i] >> 16) & 0xFF;
    }
    EXPECT_GT(Psnr(preview, image.Pixels), 20.0);
    EXPECT_EQ(decoder.Decode(), WAVELET_OK);
    EXPECT_EQ(decoder.Decode(), WAVELET_OK);
}

TEST(WaveletCodec, LevelDecodingNeedsExactlyTheLevelsBytes)
{
    const Image image = Gradient(64, 64);
    const std::vector<uint8_t> stream = Encode(image, 50);
    // Level 0 follows the header directly, and its length is the 32-bit value at offset 30, so
    // header + level0 is the first size at which it can be decoded.
    const uint32_t header = GetU16LE(stream.data() + 8);
    const uint32_t level0 = GetU32LE(stream.data() + 30);
    WaveletLevelBuffer buffer;
    uint32_t level = 0;
    // One byte short must ask for input and leave the level counter alone, so the same call can be
    // repeated with more data.
    EXPECT_EQ(DecodeLevel(stream.data(), header + level0 - 1, buffer, level), WAVELET_NEED_INPUT);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(DecodeLevel(stream.data(), header + level0, buffer, level), WAVELET_MORE_LEVELS);
    EXPECT_EQ(level, 1u);
    // The first level of the 64-pixel image comes out at a sixteenth of the width: 64 >> 4 = 4
    // pixels.
    EXPECT_EQ(GetU32LE(buffer.Bitmap + 20 + 4), 64u >> 4) << "level bitmap width";

    const std::vector<uint8_t> lossless = Encode(image, 100);
    WaveletLevelBuffer other;
    uint32_t start = 0;
    // A quality-100 stream has no levels to show, so it must be turned down even though all of its
    // bytes are present.
    EXPECT_EQ(DecodeLevel(lossless.data(), lossless.size(), other, start), WAVELET_NOT_PROGRESSIVE);
}

TEST(WaveletCodec, PalettePyramidKeepsAtMostTheWantedColours)
{
    const Image photo = LoadPhoto(SourcePath(WAVELET_TEST_PHOTOS[0]), "-resize 64x75!");
    ASSERT_FALSE(photo.Pixels.empty());
    for (uint32_t bits : {1u, 4u, 8u}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> stream =
            EncodeRecord(ColourRecord(photo), photo.Width, photo.Height, WAVELET_PALETTE_PYRAMID, 0, bits);
        EXPECT_EQ(stream[25], 100);
        // One byte cannot hold 256, so a stored 0 means a full palette of 256 colours.
        const uint32_t colours = stream[20] == 0 ? 256 : stream[20];
        // The limits are 2, 16 and 256 colours for 1, 4 and 8 bits.
        EXPECT_LE(colours, 1u << bits);
        const std::vector<uint8_t> decoded = Decode(stream, photo.Width, photo.Height);
        std::set<uint32_t> distinct;
        // The three bytes are packed into one number so that the set counts whole colours and not
        // single channels.
        for (size_t i = 0; i < decoded.size(); i += 3)
            distinct.insert(decoded[i] | decoded[i + 1] << 8 | decoded[i + 2] << 16);
        EXPECT_LE(distinct.size(), colours);
        EXPECT_GT(Psnr(decoded, photo.Pixels), bits == 8 ? 25.0 : bits == 4 ? 17.0 : 8.0);
    }
    // A grey pyramid decodes to an 8-bit bitmap.
    std::vector<uint8_t> grey(40 * 30);
    // The values run 4, 12, 20 up to 252 and then repeat, for example i = 33 gives 1 * 8 + 4 = 12.
    // These 32 levels fit easily into the 256 entries allowed, so none has to be merged.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(i % 32 * 8 + 4);
    const std::vector<uint8_t> stream =
        EncodeRecord(GreyRecord(40, 30, grey), 40, 30, WAVELET_PALETTE_PYRAMID, 0, 8);
    std::vector<uint8_t> bitmap;
    ASSERT_EQ(DecodeImage(stream.data(), stream.size(), bitmap), WAVELET_OK);
    EXPECT_EQ(GetU32LE(bitmap.data() + 20 + 16), 8u);
    const std::vector<uint8_t> decoded = Decode(stream, 40, 30);
    for (size_t i = 0; i < grey.size(); ++i)
        EXPECT_EQ(decoded[3 * i], grey[i]) << "grey levels at the histogram cell centres come back";
}

TEST(WaveletCodec, SizeTargetsRunAtLeastOnePassAndRefuseSizeZero)
{
    const Image image = Gradient(80, 60);
    const std::vector<uint8_t> record = ColourRecord(image);
    std::vector<uint8_t> stream;
    WaveletEncodeParams params;
    params.ImageRecord = record.data();
    params.ImageRecordSize = record.size();
    params.Output = &stream;
    params.EncodingMode = WAVELET_TARGET_RATIO;
    params.Width = 80;
    params.Height = 60;
    params.BitsPerPixel = 24;
    // A ratio of 1 asks for no real compression, yet the encoder must still make a pass and
    // deliver a stream that decodes.
    params.TargetRatio = 1;
    ASSERT_EQ(EncodeImage(params), WAVELET_OK);
    EXPECT_GT(params.ResultSize, 0);
    EXPECT_EQ(size_t(params.ResultSize), stream.size());
    std::vector<uint8_t> pixels;
    int32_t w, h;
    EXPECT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);

    params.EncodingMode = WAVELET_TARGET_SIZE;
    // ResultSize works both ways: in this mode it is the wanted size on entry, and the encoder
    // writes the size it reached on return. It has to be set again before each call, since the
    // previous one left its own result there.
    params.ResultSize = 0;
    EXPECT_EQ(EncodeImage(params), WAVELET_FAILED);

    params.ResultSize = 1500;
    ASSERT_EQ(EncodeImage(params), WAVELET_OK);
    // The target is approximate, so up to twice the 1500 bytes passes; the raw pixels would take
    // 80 * 60 * 3 = 14400.
    EXPECT_LT(stream.size(), 3000u);
    EXPECT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
}

TEST(WaveletCodec, EncoderFailuresAreErrors)
{
    const Image image = Gradient(10, 10);
    // The vector starts with content so that finding it empty proves that the failing call cleared
    // it.
    std::vector<uint8_t> stream{1, 2, 3};
    EXPECT_LT(EncodeRgbImage(10, 10, image.Pixels.data(), 101, stream), 0);
    EXPECT_TRUE(stream.empty());
    EXPECT_LT(EncodeRgbImage(10, 10, image.Pixels.data(), -1, stream), 0);
    EXPECT_LT(EncodeRgbImage(0, 10, image.Pixels.data(), 50, stream), 0);
    EXPECT_LT(EncodeRgbImage(10, 10, nullptr, 50, stream), 0);
    EXPECT_TRUE(stream.empty());

    // A record that is not 8 or 24 bits, or is compressed, is refused.
    std::vector<uint8_t> record = ColourRecord(image);
    PutU32LE(record.data() + 16, 16);
    WaveletEncodeParams params;
    params.ImageRecord = record.data();
    params.ImageRecordSize = record.size();
    params.Output = &stream;
    params.Width = params.Height = 10;
    params.Quality = 50;
    EXPECT_EQ(EncodeImage(params), WAVELET_BAD_IMAGE);
    // Each field is put back before the next one is spoiled, so every refusal has exactly one
    // cause.
    PutU32LE(record.data() + 16, 24);
    PutU32LE(record.data() + 20, 1);
    EXPECT_EQ(EncodeImage(params), WAVELET_BAD_IMAGE);
    PutU32LE(record.data() + 20, 0);
    params.ImageRecordSize = record.size() - 1;
    EXPECT_EQ(EncodeImage(params), WAVELET_BAD_IMAGE) << "short record";
}

TEST(WaveletCodec, NoiseCodedLosslesslyGrowsBeyondItsRawSize)
{
    // Random pixels cannot be compressed; the coded-data buffer must grow.
    const Image image = Noise(30, 30, 9);
    const std::vector<uint8_t> stream = Encode(image, 100);
    // The raw pixels take 2700 bytes, so a buffer sized for them alone could not hold this stream.
    EXPECT_GT(stream.size(), size_t(30 * 30 * 3));
    EXPECT_EQ(Decode(stream, 30, 30), image.Pixels);
}

TEST(WaveletCodec, NothingOfAnEarlierDecodeShowsInTheNext)
{
    // The decoder keeps its planes from one image to the next without
    // clearing them: each decode must write every coefficient it reads.
    // Streams are decoded in a thread of their own (fresh planes) and after
    // noise of other sizes has filled the planes.
    const std::vector<uint8_t> dirt[] = {Encode(Noise(300, 260, 11), 90), Encode(Noise(130, 410, 12), 60)};
    const Image images[] = {Gradient(64, 48), Noise(40, 33, 13), Gradient(37, 29), Gradient(700, 9),
                            Noise(120, 96, 14)};
    for (const Image &image : images)
        for (int32_t quality : {5, 30, 75, 100}) {
            SCOPED_TRACE(std::to_string(image.Width) + "x" + std::to_string(image.Height) + " q" +
                         std::to_string(quality));
            const std::vector<uint8_t> stream = Encode(image, quality);
            std::vector<uint8_t> fresh;
            // Joining at once makes it valid to capture the locals by reference and ensures that
            // the result is complete before it is compared.
            std::thread([&] { fresh = Decode(stream, image.Width, image.Height); }).join();
            for (const std::vector<uint8_t> &before : dirt) {
                std::vector<uint8_t> pixels;
                int32_t w = 0, h = 0;
                // Only this call's effect on the thread's planes matters; its pixels are thrown
                // away.
                ASSERT_EQ(DecodeRgbImage(before.data(), before.size(), w, h, pixels), WAVELET_OK);
                EXPECT_EQ(Decode(stream, image.Width, image.Height), fresh);
            }
        }
}

// Every picture the progressive decoder shows, in its own pixels, for the
// stream fed in 500-byte pieces. Deferred previews are painted when asked
// for, and the finished picture is taken as rows where the decoder offers it.
std::vector<std::vector<uint32_t>> ShownPictures(const std::vector<uint8_t> &stream, bool deferred)
{
    std::vector<uint8_t> buffer(stream.size(), 0);
    // Without a pixel buffer from the caller the decoder paints into its own, which is read
    // through Pixels() below.
    CWaveletDecoder decoder(buffer.data(), nullptr);
    decoder.SetDeferredPreviews(deferred);
    std::vector<std::vector<uint32_t>> shown;
    size_t available = 0;
    int32_t code = WAVELET_NEED_INPUT;
    while (code != WAVELET_OK && code >= 0) {
        if (code == WAVELET_NEED_INPUT) {
            // Leaving here keeps WAVELET_NEED_INPUT in the code, so a stream that runs out too
            // early fails the check after the loop.
            if (available == stream.size())
                break;
            const size_t add = std::min<size_t>(500, stream.size() - available);
            std::memcpy(buffer.data() + available, stream.data() + available, add);
            available += add;
            decoder.SetAvailable(static_cast<uint32_t>(available));
        }
        code = decoder.Decode();
        if (code != WAVELET_MORE_LEVELS && code != WAVELET_OK)
            continue;
        // The dimensions are asked for only once a picture exists, because the decoder learns them
        // from the stream.
        const uint32_t width = decoder.Width();
        std::vector<uint32_t> picture(size_t(width) * decoder.Height());
        // Rows arrive as 3-byte pixels and are packed like the decoder's own 32-bit ones, so both
        // ways of fetching a picture can be compared. Placing each by its row number makes the
        // order of delivery irrelevant.
        const auto takeRow = [&](uint32_t row, const uint8_t *p) {
            for (uint32_t x = 0; x < width; ++x, p += 3)
                picture[size_t(row) * width + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        };
        // Rows are only requested for the finished picture in deferred mode. If the decoder
        // declines, the picture is painted and copied like a preview.
        if (!(deferred && code == WAVELET_OK && decoder.TakeFinishedRows(takeRow))) {
            // A deferred preview is not in the pixels until it is painted, so this must come
            // before they are copied.
            if (deferred)
                decoder.PaintPreview();
            // The pixels are copied because the next Decode call may paint over them.
            picture.assign(decoder.Pixels(), decoder.Pixels() + picture.size());
        }
        shown.push_back(std::move(picture));
    }
    EXPECT_EQ(code, WAVELET_OK);
    return shown;
}

TEST(WaveletCodec, ProgressivePicturesOweNothingToAnEarlierDecode)
{
    // A decoder's planes and pixels go to the next decoder of the thread
    // without being cleared: every preview and the finished picture must be
    // those of a decode in a fresh thread, painted at once or when asked for.
    const std::vector<uint8_t> dirt[] = {Encode(Noise(300, 260, 11), 90), Encode(Noise(130, 410, 12), 60)};
    const Image images[] = {Gradient(64, 48), Noise(40, 33, 13),  Gradient(37, 29),
                            Gradient(700, 9), Noise(120, 96, 14), Noise(6, 5, 15)};
    for (const Image &image : images)
        for (int32_t quality : {30, 75}) {
            SCOPED_TRACE(std::to_string(image.Width) + "x" + std::to_string(image.Height) + " q" +
                         std::to_string(quality));
            const std::vector<uint8_t> stream = Encode(image, quality);
            std::vector<std::vector<uint32_t>> fresh;
            std::thread([&] { fresh = ShownPictures(stream, false); }).join();
            ASSERT_FALSE(fresh.empty());
            std::vector<uint32_t> whole;
            const std::vector<uint8_t> rgb = Decode(stream, image.Width, image.Height);
            // The 3-byte result is packed in the same order as the shown pictures, which lets the
            // last of them be compared directly.
            for (size_t i = 0; i + 2 < rgb.size(); i += 3)
                whole.push_back(uint32_t(rgb[i + 2]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i]);
            EXPECT_EQ(fresh.back(), whole) << "the finished picture is the whole decode";
            // A new thread for each stream starts with untouched planes, so the only leftovers are
            // those of the decodes made inside it.
            std::thread([&] {
                for (const std::vector<uint8_t> &before : dirt)
                    for (bool deferred : {false, true}) {
                        // The noise is decoded in the same mode as the stream that follows, so
                        // both the painted and the deferred path leave their traces. The
                        // comparison then covers the number of pictures as well as their pixels.
                        ShownPictures(before, deferred);
                        EXPECT_EQ(ShownPictures(stream, deferred), fresh) << "deferred " << deferred;
                    }
            }).join();
        }
}

TEST(WaveletCodec, ACallersPixelBufferIsReusedWholeAndEmptiedOnFailure)
{
    // One vector through decodes of the same size (kept, not cleared), other
    // sizes and failures: each result is the fresh decode's, a failure
    // leaves it empty.
    const Image images[] = {Noise(64, 48, 21), Gradient(64, 48), Noise(64, 48, 22), Gradient(37, 29),
                            Noise(70, 50, 23)};
    std::vector<uint8_t> pixels;
    for (const Image &image : images) {
        SCOPED_TRACE(std::to_string(image.Width) + "x" + std::to_string(image.Height));
        const std::vector<uint8_t> stream = Encode(image, 60);
        int32_t w = 0, h = 0;
        ASSERT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
        EXPECT_EQ(pixels, Decode(stream, image.Width, image.Height));
        const std::vector<uint8_t> truncated(stream.begin(), stream.begin() + stream.size() / 2);
        // The failure runs on a copy that starts out full, which shows that it is emptied, while
        // the original goes on to the next image with its old content.
        std::vector<uint8_t> failed = pixels;
        EXPECT_EQ(DecodeRgbImage(truncated.data(), truncated.size(), w, h, failed), WAVELET_FAILED);
        EXPECT_TRUE(failed.empty());
    }
}

/*
 * Checks what the encoder decides and writes: quantiser settings for a quality, decomposition
 * levels for an image size, and header bytes for a coding mode. The quantiser test calls
 * SetQuantizers directly, while the others encode small images and either read fixed offsets of
 * the stream or decode it again. Where two encodings are compared, one parameter or the input
 * layout differs, so the comparison isolates its effect. Streams are built through EncodeRgbImage,
 * through a record helper, or by filling WaveletEncodeParams when a test needs a field the shorter
 * calls do not offer.
 */
#include "imagetesthelpers.h"
#include "waveletdecoder.h"
#include "waveletencoder.h"

#include <gtest/gtest.h>

// SetQuantizers reads Quality and Levels and fills Q, T and Discarded for each plane. Quality 75
// lies halfway between two table rows, so both a rising and a falling entry are interpolated.
TEST(WaveletEncoder, QuantisersInterpolateBetweenQualityRows)
{
    WaveletEncodeParams params;
    params.Levels = 5;
    params.Quality = 75;
    SetQuantizers(params);
    EXPECT_EQ(params.Planes[0].Q[0], 16) << "12 + trunc(8 x 5 / 10)";
    // The step is -1.5 and truncates toward zero to -1; rounding down would give 12 instead.
    EXPECT_EQ(params.Planes[0].T[0], 13) << "14 + trunc(-3 x 5 / 10)";
    EXPECT_EQ(params.Planes[0].Discarded, 0);
    EXPECT_EQ(params.Planes[1].Discarded, 2);
    EXPECT_EQ(params.Planes[2].Discarded, 2);

    // The same params are reused on purpose: the values left by quality 75 must be overwritten in
    // all sixteen entries of each plane.
    params.Quality = 99;
    SetQuantizers(params);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k <= 15; ++k) {
            EXPECT_EQ(params.Planes[c].Q[k], 100);
            EXPECT_EQ(params.Planes[c].T[k], 0);
        }

    params.Quality = 5;
    params.Levels = 3;
    SetQuantizers(params);
    EXPECT_EQ(params.Planes[0].Discarded, 1);
    EXPECT_EQ(params.Planes[1].Discarded, 3) << "capped at the level count";
    EXPECT_EQ(params.Planes[2].Discarded, 3);

    // A fresh object is needed here, since the reused one still holds earlier values and could not
    // show that nothing was written.
    WaveletEncodeParams untouched;
    untouched.Quality = 100;
    untouched.Levels = 5;
    SetQuantizers(untouched);
    EXPECT_EQ(untouched.Planes[0].Q[0], 0) << "quality 100 sets nothing";
}

TEST(WaveletEncoder, LevelsFollowTheImageSize)
{
    struct Case
    {
        int32_t Width, Height;
        int Levels;
        int Mode;
    };
    // The smaller side decides. Neighbouring sizes pin the thresholds: 100 gives five levels but
    // 99 four, 45 four but 44 three, and 7 one but 6 none, where the coding mode becomes 2.
    const Case cases[] = {{100, 100, 5, 1}, {100, 99, 4, 1}, {45, 45, 4, 1}, {44, 200, 3, 1},
                          {23, 23, 3, 1},   {12, 22, 2, 1},  {7, 7, 1, 1},   {7, 6, 0, 2}};
    for (const Case &c : cases) {
        const imagetest::Image image = imagetest::Gradient(c.Width, c.Height);
        std::vector<uint8_t> stream;
        ASSERT_EQ(EncodeRgbImage(c.Width, c.Height, image.Pixels.data(), 60, stream), WAVELET_OK);
        EXPECT_EQ(stream[24], c.Mode) << c.Width << "x" << c.Height;
        // Byte 29 is compared only for mode 1; the 7 x 6 case checks nothing beyond its mode byte.
        if (c.Mode == 1) {
            EXPECT_EQ(stream[29], c.Levels) << c.Width << "x" << c.Height;
        }
    }
}

TEST(WaveletEncoder, SubsampledModeDropsTheFinestChromaLevel)
{
    const imagetest::Image image = imagetest::Gradient(64, 64);
    const std::vector<uint8_t> stream =
        imagetest::EncodeRecord(imagetest::ColourRecord(image), 64, 64, WAVELET_FIXED_QUALITY_SUBSAMPLED, 60);
    // The level sizes start at byte 30, four bytes each, one more than the four levels of a 64 x
    // 64 image. The plane descriptors therefore begin at 50, two bytes per plane: discarded
    // levels, then subsampling shift.
    const size_t descriptors = 30 + 4 * (4 + 1);
    EXPECT_EQ(stream[descriptors + 1], 0) << "luminance at full resolution";
    EXPECT_EQ(stream[descriptors + 3], 1);
    EXPECT_EQ(stream[descriptors + 5], 1);
    EXPECT_EQ(stream[descriptors + 2], 1) << "two discarded levels less one";
}

TEST(WaveletEncoder, StaticModelStreamsDecodeToTheSameImageAsAdaptiveOnes)
{
    const imagetest::Image image = imagetest::Noise(50, 40, 17);
    const std::vector<uint8_t> record = imagetest::ColourRecord(image);
    std::vector<uint8_t> adaptive, fixed;
    // Both runs share record, size and quality, and differ only in CodingMode, 1 for the adaptive
    // model and 5 for the static one.
    for (uint8_t mode : {uint8_t(1), uint8_t(5)}) {
        std::vector<uint8_t> &stream = mode == 1 ? adaptive : fixed;
        WaveletEncodeParams params;
        params.ImageRecord = record.data();
        params.ImageRecordSize = record.size();
        params.Output = &stream;
        params.Width = 50;
        params.Height = 40;
        params.Quality = 60;
        params.CodingMode = mode;
        ASSERT_EQ(EncodeImage(params), WAVELET_OK);
    }
    EXPECT_EQ(fixed[24], 5);
    std::vector<uint8_t> a, b;
    int32_t w, h;
    ASSERT_EQ(DecodeRgbImage(adaptive.data(), adaptive.size(), w, h, a), WAVELET_OK);
    ASSERT_EQ(DecodeRgbImage(fixed.data(), fixed.size(), w, h, b), WAVELET_OK);
    EXPECT_EQ(a, b) << "same quantisation, other entropy model";
}

TEST(WaveletEncoder, PositiveWeightsLowerTheDeadZone)
{
    const imagetest::Image image =
        imagetest::LoadPhoto(std::string(imagetest::SampleFolder()) + "grace_hopper.jpg", "-resize 64x75!");
    // Stops before an empty photo reaches the encoder and the PSNR comparison.
    ASSERT_FALSE(image.Pixels.empty());
    const std::vector<uint8_t> record = imagetest::ColourRecord(image);
    const std::vector<int8_t> weights(size_t(image.Width) * image.Height, 100);
    // Index 0 holds the run without a weight map, index 1 the one with weight 100 at every pixel.
    double psnr[2];
    for (int weighted = 0; weighted < 2; ++weighted) {
        std::vector<uint8_t> stream;
        WaveletEncodeParams params;
        params.ImageRecord = record.data();
        params.ImageRecordSize = record.size();
        params.Output = &stream;
        params.Width = image.Width;
        params.Height = image.Height;
        params.Quality = 20;
        params.WeightMap = weighted ? weights.data() : nullptr;
        ASSERT_EQ(EncodeImage(params), WAVELET_OK);
        std::vector<uint8_t> decoded;
        int32_t w, h;
        ASSERT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, decoded), WAVELET_OK);
        psnr[weighted] = imagetest::Psnr(decoded, image.Pixels);
    }
    EXPECT_GT(psnr[1], psnr[0]) << "no dead zone where the weights are full";
}

TEST(WaveletEncoder, FourBytePixelInputGivesTheSameStream)
{
    const imagetest::Image image = imagetest::Gradient(45, 31);
    // The filler stays in each fourth byte, so an encoder that took it for colour would produce a
    // different stream.
    std::vector<uint8_t> wide(size_t(45) * 31 * 4, 0xEE);
    for (size_t i = 0; i < size_t(45) * 31; ++i)
        std::copy(&image.Pixels[3 * i], &image.Pixels[3 * i] + 3, &wide[4 * i]);
    uint8_t record[WAVELET_RECORD_HEADER] = {};
    // The eleven words give header size 44, width, height, 1 and 32 bits per pixel, in the order
    // the bitmap's second header uses. No pixels follow them; they arrive through params.Pixels.
    const uint32_t words[11] = {44, 45, 31, 1, 32, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        PutU32LE(record + 4 * i, words[i]);
    std::vector<uint8_t> stream, direct;
    WaveletEncodeParams params;
    params.ImageRecord = record;
    params.ImageRecordSize = sizeof record;
    params.Pixels = wide.data();
    params.Output = &stream;
    params.InputKind = WAVELET_INPUT_SEPARATE_PIXELS;
    params.Width = 45;
    params.Height = 31;
    params.BitsPerPixel = 32;
    params.Quality = 55;
    ASSERT_EQ(EncodeImage(params), WAVELET_OK);
    ASSERT_EQ(EncodeRgbImage(45, 31, image.Pixels.data(), 55, direct), WAVELET_OK);
    EXPECT_EQ(stream, direct);
}

// Images for the image coder's tests: photographs converted by ImageMagick at
// test time, synthetic patterns, and the measures the tests judge with.
#pragma once

#include "smtestsupport.h"
#include "waveletencoder.h"
#include "waveletstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace imagetest {

struct Image
{
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels; // 3 bytes a pixel: blue, green, red
};

inline const char *SampleFolder()
{
    return "/usr/share/matplotlib/mpl-data/sample_data/";
}

// Converts `source` (a file or an ImageMagick built-in such as "rose:") with
// the given options to a binary PPM and reads it. Fails the test when the
// tool is missing or the output cannot be read.
inline Image LoadPhoto(const std::string &source, const std::string &options)
{
    Image image;
    SMTempFolder folder;
    const std::string out = folder.File("photo.ppm");
    const int status = SMRunCommand("/usr/bin/convert " + SMShellQuote(source) + " " + options + " " +
                                    SMShellQuote("ppm:" + out));
    EXPECT_EQ(status, 0) << "ImageMagick could not convert " << source;
    const std::vector<unsigned char> bytes = SMReadWholeFile(out);
    // P6 header: magic, width, height, maximum value, one whitespace byte.
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        std::string text;
        while (at < bytes.size() && !isspace(bytes[at]))
            text += static_cast<char>(bytes[at++]);
        return text;
    };
    if (token() != "P6") {
        ADD_FAILURE() << "not a binary PPM from " << source;
        return image;
    }
    image.Width = std::stoi(token());
    image.Height = std::stoi(token());
    const int maximum = std::stoi(token());
    ++at;
    EXPECT_EQ(maximum, 255);
    const size_t count = size_t(image.Width) * image.Height;
    if (bytes.size() < at + 3 * count) {
        ADD_FAILURE() << "short PPM from " << source;
        return Image();
    }
    image.Pixels.resize(3 * count);
    for (size_t i = 0; i < count; ++i) {
        // PPM holds red, green, blue; the coder takes blue, green, red.
        image.Pixels[3 * i] = bytes[at + 3 * i + 2];
        image.Pixels[3 * i + 1] = bytes[at + 3 * i + 1];
        image.Pixels[3 * i + 2] = bytes[at + 3 * i];
    }
    return image;
}

inline Image Gradient(int32_t width, int32_t height)
{
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = &image.Pixels[3 * (size_t(y) * width + x)];
            p[0] = static_cast<uint8_t>(255 * x / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(255 * y / std::max(1, height - 1));
            p[2] = static_cast<uint8_t>((x + y) * 255 / std::max(1, width + height - 2));
        }
    return image;
}

inline Image Noise(int32_t width, int32_t height, uint32_t seed)
{
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    std::mt19937 random(seed);
    for (uint8_t &b : image.Pixels)
        b = static_cast<uint8_t>(random() & 0xFF);
    return image;
}

inline double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// An image record of 8-bit grey pixels over the grey ramp.
inline std::vector<uint8_t> GreyRecord(int32_t width, int32_t height, const std::vector<uint8_t> &grey)
{
    const uint32_t row = (uint32_t(width) + 3) / 4 * 4;
    std::vector<uint8_t> record(WAVELET_RECORD_HEADER + 1024 + size_t(row) * height, 0);
    const uint32_t words[11] = {44, uint32_t(width), uint32_t(height), 1, 8, 0, row * height, 0, 0, 256, 256};
    for (int i = 0; i < 11; ++i)
        PutU32LE(record.data() + 4 * i, words[i]);
    for (int i = 0; i < 256; ++i)
        record[WAVELET_RECORD_HEADER + 4 * i] = record[WAVELET_RECORD_HEADER + 4 * i + 1] =
            record[WAVELET_RECORD_HEADER + 4 * i + 2] = static_cast<uint8_t>(i);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&record[WAVELET_RECORD_HEADER + 1024 + size_t(y) * row], &grey[size_t(y) * width], width);
    return record;
}

// An image record of 24-bit pixels (3 bytes each, rows padded to 4).
inline std::vector<uint8_t> ColourRecord(const Image &image)
{
    const uint32_t row = (uint32_t(image.Width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> record(WAVELET_RECORD_HEADER + size_t(row) * image.Height, 0);
    const uint32_t words[11] = {44, uint32_t(image.Width), uint32_t(image.Height), 1, 24, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        PutU32LE(record.data() + 4 * i, words[i]);
    for (int32_t y = 0; y < image.Height; ++y)
        std::memcpy(&record[WAVELET_RECORD_HEADER + size_t(y) * row],
                    &image.Pixels[size_t(y) * image.Width * 3], size_t(image.Width) * 3);
    return record;
}

// Encodes an image record with the given mode; returns the stream.
inline std::vector<uint8_t> EncodeRecord(const std::vector<uint8_t> &record, int32_t width, int32_t height,
                                         uint32_t mode, int32_t quality, uint32_t paletteBits = 8)
{
    std::vector<uint8_t> stream;
    WaveletEncodeParams params;
    params.ImageRecord = record.data();
    params.ImageRecordSize = record.size();
    params.Output = &stream;
    params.EncodingMode = mode;
    params.Width = width;
    params.Height = height;
    params.BitsPerPixel = GetU32LE(record.data() + 16);
    params.Quality = quality;
    params.PaletteBits = paletteBits;
    EXPECT_EQ(EncodeImage(params), WAVELET_OK);
    EXPECT_EQ(size_t(params.ResultSize), stream.size());
    return stream;
}

} // namespace imagetest

#pragma once
// Photographs and JPEG for the image benchmarks: a picture read through
// ImageMagick, and libjpeg-turbo (linked as a black box) encoding and decoding
// it in memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// After the C headers it needs (size_t, FILE).
#include <jpeglib.h>

// Red, green, blue bytes of a photograph through ImageMagick; empty when it
// cannot be had.
inline std::vector<uint8_t> ReadPhotoRgb(const std::string &source, const std::string &options,
                                         uint32_t &width, uint32_t &height)
{
    std::vector<uint8_t> rgb;
    const std::string command = "/usr/bin/convert '" + source + "' " + options + " -strip ppm:-";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return rgb;
    int w = 0, h = 0, maximum = 0;
    if (std::fscanf(pipe, "P6 %d %d %d", &w, &h, &maximum) == 3 && maximum == 255 && w > 0 && h > 0) {
        std::fgetc(pipe);
        rgb.resize(size_t(w) * h * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), pipe) != rgb.size())
            rgb.clear();
        width = uint32_t(w);
        height = uint32_t(h);
    }
    pclose(pipe);
    return rgb;
}

// The picture (red, green, blue bytes) as a JPEG file of the quality.
inline std::vector<uint8_t> JpegEncode(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                                       int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(info.next_scanline) * width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// Decodes into `out`, which keeps its memory between calls as the wavelet
// decoder's output does, so that both are timed without the allocation.
inline const std::vector<uint8_t> &JpegDecode(const std::vector<uint8_t> &file, std::vector<uint8_t> &out)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.resize(size_t(info.output_width) * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out[size_t(info.output_scanline) * info.output_width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// The JPEG quality whose file size comes closest to `target` bytes.
inline int MatchingJpegQuality(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                               size_t target)
{
    int low = 1, high = 100;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (JpegEncode(rgb, width, height, middle).size() <= target)
            low = middle;
        else
            high = middle;
    }
    const long lowSize = long(JpegEncode(rgb, width, height, low).size());
    const long highSize = long(JpegEncode(rgb, width, height, high).size());
    return std::labs(lowSize - long(target)) <= std::labs(highSize - long(target)) ? low : high;
}

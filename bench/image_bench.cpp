// Wavelet image coder beside libjpeg-turbo on photographs: for each wavelet
// quality from 30 to 90, the stream's bytes and PSNR against the source and
// the encode and decode speed, next to JPEG at the quality whose file size
// comes closest (found by bisection), measured in the same run.
#include "waveletdecoder.h"
#include "waveletencoder.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Photo
{
    std::string Name;
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgb; // red, green, blue
    std::vector<uint8_t> Bgr; // the coder's byte order
};

Photo LoadPhoto(const std::string &name, const std::string &source, const std::string &options)
{
    Photo photo;
    photo.Name = name;
    const std::string command = "/usr/bin/convert '" + source + "' " + options + " -strip ppm:-";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return photo;
    int maximum = 0;
    if (std::fscanf(pipe, "P6 %d %d %d", &photo.Width, &photo.Height, &maximum) == 3 && maximum == 255) {
        std::fgetc(pipe);
        photo.Rgb.resize(size_t(photo.Width) * photo.Height * 3);
        if (std::fread(photo.Rgb.data(), 1, photo.Rgb.size(), pipe) != photo.Rgb.size())
            photo.Rgb.clear();
    }
    pclose(pipe);
    photo.Bgr = photo.Rgb;
    for (size_t i = 0; i + 2 < photo.Bgr.size(); i += 3)
        std::swap(photo.Bgr[i], photo.Bgr[i + 2]);
    return photo;
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<uint8_t> JpegEncode(const Photo &photo, int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(photo.Width);
    info.image_height = static_cast<JDIMENSION>(photo.Height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&photo.Rgb[size_t(info.next_scanline) * photo.Width * 3]);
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
const std::vector<uint8_t> &JpegDecode(const std::vector<uint8_t> &file, std::vector<uint8_t> &out)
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

// The JPEG quality whose file size is closest to `target` bytes.
int MatchingJpegQuality(const Photo &photo, size_t target)
{
    int low = 1, high = 100;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (JpegEncode(photo, middle).size() <= target)
            low = middle;
        else
            high = middle;
    }
    const long lowSize = long(JpegEncode(photo, low).size()), highSize = long(JpegEncode(photo, high).size());
    return std::labs(lowSize - long(target)) <= std::labs(highSize - long(target)) ? low : high;
}

void SetCounters(benchmark::State &state, const Photo &photo, size_t bytes, double psnr)
{
    state.counters["bytes"] = double(bytes);
    state.counters["PSNR"] = psnr;
    state.counters["MPix/s"] = benchmark::Counter(double(photo.Width) * photo.Height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::shared_ptr<Photo>> &Photos()
{
    static std::vector<std::shared_ptr<Photo>> photos;
    return photos;
}

int Register()
{
    const std::string samples = "/usr/share/matplotlib/mpl-data/sample_data/";
    const Photo sources[] = {
        LoadPhoto("grace_hopper", samples + "grace_hopper.jpg", ""),
        LoadPhoto("present", samples + "Minduka_Present_Blue_Pack.png", "-background white -flatten"),
        LoadPhoto("rose", "rose:", "-filter Lanczos -resize 400%"),
    };
    for (const Photo &source : sources) {
        if (source.Rgb.empty()) {
            std::fprintf(stderr, "cannot load photograph %s\n", source.Name.c_str());
            continue;
        }
        auto photo = std::make_shared<Photo>(source);
        Photos().push_back(photo);
        for (int quality = 30; quality <= 90; quality += 10) {
            std::vector<uint8_t> stream;
            EncodeRgbImage(photo->Width, photo->Height, photo->Bgr.data(), quality, stream);
            const size_t bytes = stream.size();
            std::vector<uint8_t> decoded;
            int32_t w, h;
            DecodeRgbImage(stream.data(), stream.size(), w, h, decoded);
            const double psnr = Psnr(decoded, photo->Bgr);
            const int jpegQuality = MatchingJpegQuality(*photo, bytes);
            const std::vector<uint8_t> jpeg = JpegEncode(*photo, jpegQuality);
            std::vector<uint8_t> jpegPixels;
            const double jpegPsnr = Psnr(JpegDecode(jpeg, jpegPixels), photo->Rgb);
            const std::string tag = photo->Name + "/q" + std::to_string(quality);
            const std::string jpegTag = tag + "/jpeg_q" + std::to_string(jpegQuality);

            benchmark::RegisterBenchmark(
                ("WaveletEncode/" + tag).c_str(), [photo, quality, bytes, psnr](benchmark::State &state) {
                    std::vector<uint8_t> out;
                    for (auto _ : state)
                        benchmark::DoNotOptimize(
                            EncodeRgbImage(photo->Width, photo->Height, photo->Bgr.data(), quality, out));
                    SetCounters(state, *photo, bytes, psnr);
                });
            benchmark::RegisterBenchmark(("JpegEncode/" + jpegTag).c_str(),
                                         [photo, jpegQuality, jpeg, jpegPsnr](benchmark::State &state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(JpegEncode(*photo, jpegQuality));
                                             SetCounters(state, *photo, jpeg.size(), jpegPsnr);
                                         });
            benchmark::RegisterBenchmark(
                ("WaveletDecode/" + tag).c_str(), [photo, stream, psnr](benchmark::State &state) {
                    std::vector<uint8_t> out;
                    int32_t w, h;
                    for (auto _ : state)
                        benchmark::DoNotOptimize(DecodeRgbImage(stream.data(), stream.size(), w, h, out));
                    SetCounters(state, *photo, stream.size(), psnr);
                });
            benchmark::RegisterBenchmark(("JpegDecode/" + jpegTag).c_str(),
                                         [photo, jpeg, jpegPsnr](benchmark::State &state) {
                                             std::vector<uint8_t> out;
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(JpegDecode(jpeg, out));
                                             SetCounters(state, *photo, jpeg.size(), jpegPsnr);
                                         });
        }
    }
    return 0;
}

const int Registered = Register();

} // namespace

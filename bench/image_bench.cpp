// Wavelet image coder beside libjpeg-turbo on photographs: for each wavelet
// quality from 30 to 90, the stream's bytes and PSNR against the source and
// the encode and decode speed, next to JPEG at the quality whose file size
// comes closest (found by bisection), and next to OpenJPEG (9/7, default
// settings, one layer) given the wavelet stream's size as its byte budget,
// measured in the same run.
#include "waveletdecoder.h"
#include "waveletencoder.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// OpenJPEG reads and writes through a stream object; these keep it in memory.
struct OpjBuffer
{
    std::vector<uint8_t> Bytes;
    size_t At = 0;
};

OPJ_SIZE_T OpjRead(void *out, OPJ_SIZE_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    if (b->At >= b->Bytes.size())
        return static_cast<OPJ_SIZE_T>(-1);
    n = std::min<OPJ_SIZE_T>(n, b->Bytes.size() - b->At);
    std::memcpy(out, b->Bytes.data() + b->At, n);
    b->At += n;
    return n;
}

OPJ_SIZE_T OpjWrite(void *in, OPJ_SIZE_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    if (b->At + n > b->Bytes.size())
        b->Bytes.resize(b->At + n);
    std::memcpy(b->Bytes.data() + b->At, in, n);
    b->At += n;
    return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    b->At = size_t(std::max<OPJ_OFF_T>(0, OPJ_OFF_T(b->At) + n));
    return n;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T n, void *data)
{
    static_cast<OpjBuffer *>(data)->At = size_t(n);
    return OPJ_TRUE;
}

opj_stream_t *OpjStream(OpjBuffer &buffer, bool input)
{
    opj_stream_t *stream = opj_stream_default_create(input ? OPJ_TRUE : OPJ_FALSE);
    opj_stream_set_user_data(stream, &buffer, nullptr);
    opj_stream_set_user_data_length(stream, buffer.Bytes.size());
    opj_stream_set_read_function(stream, OpjRead);
    opj_stream_set_write_function(stream, OpjWrite);
    opj_stream_set_skip_function(stream, OpjSkip);
    opj_stream_set_seek_function(stream, OpjSeek);
    return stream;
}

// A J2K codestream of at most about `target` bytes: 9/7 with the colour
// transform, one layer.
std::vector<uint8_t> OpjEncode(const Photo &photo, size_t target)
{
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.irreversible = 1;
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = float(photo.Rgb.size()) / float(target);
    parameters.cp_disto_alloc = 1;
    parameters.tcp_mct = 1; // the colour transform, as opj_compress sets it for three components
    opj_image_cmptparm_t components[3];
    std::memset(components, 0, sizeof components);
    for (auto &c : components) {
        c.dx = c.dy = 1;
        c.w = OPJ_UINT32(photo.Width);
        c.h = OPJ_UINT32(photo.Height);
        c.prec = 8;
    }
    opj_image_t *image = opj_image_create(3, components, OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(photo.Width);
    image->y1 = OPJ_UINT32(photo.Height);
    for (size_t i = 0; i < size_t(photo.Width) * photo.Height; ++i)
        for (int c = 0; c < 3; ++c)
            image->comps[c].data[i] = photo.Rgb[3 * i + c];
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    OpjBuffer buffer;
    opj_stream_t *stream = OpjStream(buffer, false);
    if (!opj_start_compress(codec, image, stream) || !opj_encode(codec, stream) ||
        !opj_end_compress(codec, stream))
        buffer.Bytes.clear();
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return buffer.Bytes;
}

// Decodes into red, green, blue bytes; empty on failure.
std::vector<uint8_t> OpjDecode(const std::vector<uint8_t> &file)
{
    OpjBuffer buffer{file, 0};
    opj_stream_t *stream = OpjStream(buffer, true);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t *image = nullptr;
    std::vector<uint8_t> out;
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream) && image->numcomps == 3) {
        const size_t n = size_t(image->comps[0].w) * image->comps[0].h;
        out.resize(3 * n);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = uint8_t(std::clamp(image->comps[c].data[i], 0, 255));
    }
    if (image)
        opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return out;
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
            const std::vector<uint8_t> j2k = OpjEncode(*photo, bytes);
            const double j2kPsnr = Psnr(OpjDecode(j2k), photo->Rgb);
            benchmark::RegisterBenchmark(("OpenJpegDecode/" + tag).c_str(),
                                         [photo, j2k, j2kPsnr](benchmark::State &state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(OpjDecode(j2k));
                                             SetCounters(state, *photo, j2k.size(), j2kPsnr);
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

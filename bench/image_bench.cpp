// Wavelet image coder beside libjpeg-turbo on photographs: for each wavelet
// quality from 30 to 90, the stream's bytes and PSNR against the source and
// the encode and decode speed, next to JPEG at the quality whose file size
// comes closest (found by bisection), and next to OpenJPEG (9/7, default
// settings, one layer) given the wavelet stream's size as its byte budget,
// measured in the same run.
#include "benchjpeg.h"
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

// Both byte orders are prepared once, three bytes per pixel without row padding, so no timed loop
// has to swap channels.
struct Photo
{
    std::string Name;
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgb; // red, green, blue
    std::vector<uint8_t> Bgr; // the coder's byte order
};

// A failed load shows as an empty Rgb, which Register checks before using the photo.
Photo LoadPhoto(const std::string &name, const std::string &source, const std::string &options)
{
    Photo photo;
    photo.Name = name;
    uint32_t width = 0, height = 0;
    photo.Rgb = ReadPhotoRgb(source, options, width, height);
    photo.Width = static_cast<int32_t>(width);
    photo.Height = static_cast<int32_t>(height);
    photo.Bgr = photo.Rgb;
    // Writing the bound as i + 2 < size keeps an empty buffer out of the loop; size - 2 would wrap
    // around in unsigned arithmetic.
    for (size_t i = 0; i + 2 < photo.Bgr.size(); i += 3)
        std::swap(photo.Bgr[i], photo.Bgr[i + 2]);
    return photo;
}

// Peak signal-to-noise ratio in dB over all channel bytes, so both buffers must use the same
// channel order. If every byte is off by 5, the mean square error is 25 and the result is 10 *
// log10(65025 / 25), about 34.2. Empty buffers or different sizes, as after a failed decode, give
// 0.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical buffers would divide by zero, so they report a fixed 99.
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<uint8_t> JpegOf(const Photo &photo, int quality)
{
    return JpegEncode(photo.Rgb, uint32_t(photo.Width), uint32_t(photo.Height), quality);
}

// The target is a file size in bytes; the result is the JPEG quality whose output comes closest to
// it.
int JpegQualityFor(const Photo &photo, size_t target)
{
    return MatchingJpegQuality(photo.Rgb, uint32_t(photo.Width), uint32_t(photo.Height), target);
}

// OpenJPEG reads and writes through a stream object; these keep it in memory.
struct OpjBuffer
{
    std::vector<uint8_t> Bytes;
    // Read, write, skip and seek share this one position. It may lie past the end of Bytes: a read
    // then reports the end, and a write grows the buffer over the gap.
    size_t At = 0;
};

OPJ_SIZE_T OpjRead(void *out, OPJ_SIZE_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    // OpenJPEG takes -1, cast to its unsigned size type, as the end of the stream; returning 0
    // would not say that.
    if (b->At >= b->Bytes.size())
        return static_cast<OPJ_SIZE_T>(-1);
    // A request beyond the end is shortened: with 10 bytes left, asking for 4096 copies and
    // returns 10.
    n = std::min<OPJ_SIZE_T>(n, b->Bytes.size() - b->At);
    std::memcpy(out, b->Bytes.data() + b->At, n);
    b->At += n;
    return n;
}

OPJ_SIZE_T OpjWrite(void *in, OPJ_SIZE_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    // Grows only by what runs past the end, so a write after seeking back overwrites in place.
    // With 100 bytes and At = 90, writing 20 gives 110 bytes.
    if (b->At + n > b->Bytes.size())
        b->Bytes.resize(b->At + n);
    std::memcpy(b->Bytes.data() + b->At, in, n);
    b->At += n;
    return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void *data)
{
    auto *b = static_cast<OpjBuffer *>(data);
    // The offset is relative and may be negative, so the sum is formed in the signed type and held
    // at 0: from position 10, a skip of -15 ends at 0, not at a huge unsigned value.
    b->At = size_t(std::max<OPJ_OFF_T>(0, OPJ_OFF_T(b->At) + n));
    return n;
}

// Unlike OpjSkip, this takes an absolute position.
OPJ_BOOL OpjSeek(OPJ_OFF_T n, void *data)
{
    static_cast<OpjBuffer *>(data)->At = size_t(n);
    return OPJ_TRUE;
}

// The stream keeps a pointer to the buffer, so the buffer must outlive it. The caller destroys the
// stream; the null argument means no free function runs on the buffer then.
opj_stream_t *OpjStream(OpjBuffer &buffer, bool input)
{
    opj_stream_t *stream = opj_stream_default_create(input ? OPJ_TRUE : OPJ_FALSE);
    opj_stream_set_user_data(stream, &buffer, nullptr);
    // The length is that of the whole file when decoding, and 0 for the empty buffer an encode
    // starts with.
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
    // The rate is a compression ratio, not a byte count: 921600 raw bytes with a target of 46080
    // give 20. The target must not be 0.
    parameters.tcp_rates[0] = float(photo.Rgb.size()) / float(target);
    // Makes the encoder allocate its layers by the rate set above.
    parameters.cp_disto_alloc = 1;
    parameters.tcp_mct = 1; // the colour transform, as opj_compress sets it for three components
    opj_image_cmptparm_t components[3];
    // Zeroing also leaves the components unsigned and their offsets at 0.
    std::memset(components, 0, sizeof components);
    for (auto &c : components) {
        c.dx = c.dy = 1;
        c.w = OPJ_UINT32(photo.Width);
        c.h = OPJ_UINT32(photo.Height);
        c.prec = 8;
    }
    opj_image_t *image = opj_image_create(3, components, OPJ_CLRSPC_SRGB);
    // opj_image_create sizes the components but not the image's own extent, so the far corner is
    // set by hand.
    image->x1 = OPJ_UINT32(photo.Width);
    image->y1 = OPJ_UINT32(photo.Height);
    // Splits the interleaved bytes into one plane per component, as OpenJPEG expects.
    for (size_t i = 0; i < size_t(photo.Width) * photo.Height; ++i)
        for (int c = 0; c < 3; ++c)
            image->comps[c].data[i] = photo.Rgb[3 * i + c];
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    OpjBuffer buffer;
    opj_stream_t *stream = OpjStream(buffer, false);
    // The three steps must run in this order, and the first failure stops the chain. Partial
    // output is then cleared, so callers see an empty vector.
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
    // Copies the file, so the timed decode includes this copy.
    OpjBuffer buffer{file, 0};
    opj_stream_t *stream = OpjStream(buffer, true);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t *image = nullptr;
    std::vector<uint8_t> out;
    // The component count is tested last, once an image exists, because the loop below reads
    // planes 0 to 2.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream) && image->numcomps == 3) {
        const size_t n = size_t(image->comps[0].w) * image->comps[0].h;
        out.resize(3 * n);
        // Samples are wide integers that lossy decoding can push outside 0 to 255; without the
        // clamp, 260 would narrow to 4.
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = uint8_t(std::clamp(image->comps[c].data[i], 0, 255));
    }
    // The image stays null when the header could not be read, but it can exist after a later
    // failure, so it is released apart from the success path.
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
    // The library multiplies this per-iteration amount by the iterations and divides by the time:
    // 0.3 megapixels in 10 ms shows as 30 MPix/s.
    state.counters["MPix/s"] = benchmark::Counter(double(photo.Width) * photo.Height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// A function-local static is built on first use, so it is ready even though Register runs during
// static initialisation.
std::vector<std::shared_ptr<Photo>> &Photos()
{
    static std::vector<std::shared_ptr<Photo>> photos;
    return photos;
}

// Does the untimed work once per photo and quality: encodes, decodes, measures PSNR and finds the
// matching JPEG quality. It then registers five benchmarks for each pair, 35 per photo. Their
// lambdas run after this function has returned, so they capture the shared photo and the encoded
// streams by value.
int Register()
{
    const std::string samples = "/usr/share/matplotlib/mpl-data/sample_data/";
    const Photo sources[] = {
        LoadPhoto("grace_hopper", samples + "grace_hopper.jpg", ""),
        LoadPhoto("present", samples + "Minduka_Present_Blue_Pack.png", "-background white -flatten"),
        LoadPhoto("rose", "rose:", "-filter Lanczos -resize 400%"),
    };
    for (const Photo &source : sources) {
        // A photo that cannot be loaded is reported and skipped; the others are still measured.
        if (source.Rgb.empty()) {
            std::fprintf(stderr, "cannot load photograph %s\n", source.Name.c_str());
            continue;
        }
        auto photo = std::make_shared<Photo>(source);
        Photos().push_back(photo);
        for (int quality = 30; quality <= 90; quality += 10) {
            std::vector<uint8_t> stream;
            EncodeRgbImage(photo->Width, photo->Height, photo->Bgr.data(), quality, stream);
            // This size is the common yardstick: it picks the JPEG quality and is the OpenJPEG
            // byte budget.
            const size_t bytes = stream.size();
            std::vector<uint8_t> decoded;
            int32_t w, h;
            DecodeRgbImage(stream.data(), stream.size(), w, h, decoded);
            // The wavelet coder works in blue, green, red order, so its output is compared with
            // Bgr, while the JPEG and OpenJPEG results are compared with Rgb.
            const double psnr = Psnr(decoded, photo->Bgr);
            const int jpegQuality = JpegQualityFor(*photo, bytes);
            const std::vector<uint8_t> jpeg = JpegOf(*photo, jpegQuality);
            std::vector<uint8_t> jpegPixels;
            const double jpegPsnr = Psnr(JpegDecode(jpeg, jpegPixels), photo->Rgb);
            const std::string tag = photo->Name + "/q" + std::to_string(quality);
            const std::string jpegTag = tag + "/jpeg_q" + std::to_string(jpegQuality);

            benchmark::RegisterBenchmark(
                ("WaveletEncode/" + tag).c_str(), [photo, quality, bytes, psnr](benchmark::State &state) {
                    // Declared outside the loop so the vector can keep its capacity between
                    // iterations.
                    std::vector<uint8_t> out;
                    for (auto _ : state)
                        benchmark::DoNotOptimize(
                            EncodeRgbImage(photo->Width, photo->Height, photo->Bgr.data(), quality, out));
                    SetCounters(state, *photo, bytes, psnr);
                });
            benchmark::RegisterBenchmark(("JpegEncode/" + jpegTag).c_str(),
                                         [photo, jpegQuality, jpeg, jpegPsnr](benchmark::State &state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(JpegOf(*photo, jpegQuality));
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
            // Encoded once here; only OpenJPEG's decoding is timed. A failed encode or decode
            // would show as a PSNR of 0.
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

// Initialising this constant is what calls Register, so the benchmarks exist before main runs
// them; the value itself carries nothing.
const int Registered = Register();

} // namespace

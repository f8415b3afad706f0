// Memory-stream compression and decompression beside zlib's compress2 and
// uncompress on the same bytes, per direction. The data look like a model
// file's chunk section: vertex floats of a smooth surface, 16-bit indices
// and some text.
//
// Each zlib case runs twice: on a long-lived input buffer, and on the bytes
// of a memory stream filled just before the call exactly as for the
// stream's own case, so that both work on the same freshly written buffer.
// On a busy machine the placement of the input alone moves zlib's figure by
// several per cent.
#include "smmemorystream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<unsigned char> ModelLikeBytes(size_t count)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(count);
    uint32_t state = 2024;
    int i = 0;
    while (bytes.size() < count) {
        float vertex[3] = {std::sin(i * 0.01f) * 10.0f, std::cos(i * 0.013f) * 12.0f, (i % 97) * 0.25f};
        unsigned char raw[sizeof vertex];
        std::memcpy(raw, vertex, sizeof vertex);
        bytes.insert(bytes.end(), raw, raw + sizeof raw);
        state = state * 1103515245u + 12345u;
        uint16_t index = static_cast<uint16_t>((i + (state >> 28)) & 0xFFFF);
        bytes.push_back(static_cast<unsigned char>(index));
        bytes.push_back(static_cast<unsigned char>(index >> 8));
        if (i % 64 == 0) {
            const char text[] = "Morph channel Smile frame weight";
            bytes.insert(bytes.end(), text, text + sizeof text - 1);
        }
        ++i;
    }
    bytes.resize(count);
    return bytes;
}

const std::vector<unsigned char> &Input()
{
    static const std::vector<unsigned char> bytes = ModelLikeBytes(1 << 20);
    return bytes;
}

const std::vector<unsigned char> &Packed()
{
    static const std::vector<unsigned char> packed = [] {
        const std::vector<unsigned char> &input = Input();
        std::vector<unsigned char> out(compressBound(input.size()));
        uLongf length = out.size();
        compress2(out.data(), &length, input.data(), input.size(), Z_DEFAULT_COMPRESSION);
        out.resize(length);
        return out;
    }();
    return packed;
}

void Fill(SMMemoryStream &stream, const std::vector<unsigned char> &bytes)
{
    stream.Clear();
    stream.FUncompressedSize = -1;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// One zlib call as the memory stream makes it: the output buffer is
// allocated per call, uninitialised, as the stream's own.
void ZlibCompressOnce(benchmark::State &state, const unsigned char *source, size_t size)
{
    uLongf length = compressBound(size);
    std::unique_ptr<unsigned char[]> out(new unsigned char[length]);
    if (compress2(out.get(), &length, source, size, Z_DEFAULT_COMPRESSION) != Z_OK)
        state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.get());
}

void ZlibUncompressOnce(benchmark::State &state, const unsigned char *source, size_t size)
{
    uLongf length = Input().size();
    std::unique_ptr<unsigned char[]> out(new unsigned char[length]);
    if (uncompress(out.get(), &length, source, size) != Z_OK)
        state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.get());
}

void CountInputBytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Input().size()));
}

void BM_MemoryStreamCompress(benchmark::State &state)
{
    const std::vector<unsigned char> &input = Input();
    SMMemoryStream stream;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(stream, input);
        state.ResumeTiming();
        if (!stream.Compress())
            state.SkipWithError("compress failed");
        benchmark::DoNotOptimize(stream.GetData());
    }
    CountInputBytes(state);
}

void BM_ZlibCompress2(benchmark::State &state)
{
    const std::vector<unsigned char> &input = Input();
    for (auto _ : state)
        ZlibCompressOnce(state, input.data(), input.size());
    CountInputBytes(state);
}

void BM_MemoryStreamDecompress(benchmark::State &state)
{
    const std::vector<unsigned char> &packed = Packed();
    SMMemoryStream stream;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(stream, packed);
        stream.FUncompressedSize = static_cast<int32_t>(Input().size());
        state.ResumeTiming();
        if (!stream.Decompress())
            state.SkipWithError("decompress failed");
        benchmark::DoNotOptimize(stream.GetData());
    }
    CountInputBytes(state);
}

void BM_ZlibUncompress(benchmark::State &state)
{
    const std::vector<unsigned char> &packed = Packed();
    for (auto _ : state)
        ZlibUncompressOnce(state, packed.data(), packed.size());
    CountInputBytes(state);
}

void BM_ZlibCompress2FreshInput(benchmark::State &state)
{
    const std::vector<unsigned char> &input = Input();
    SMMemoryStream stream;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(stream, input);
        state.ResumeTiming();
        ZlibCompressOnce(state, stream.GetData(), input.size());
    }
    CountInputBytes(state);
}

void BM_ZlibUncompressFreshInput(benchmark::State &state)
{
    const std::vector<unsigned char> &packed = Packed();
    SMMemoryStream stream;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(stream, packed);
        state.ResumeTiming();
        ZlibUncompressOnce(state, stream.GetData(), packed.size());
    }
    CountInputBytes(state);
}

} // namespace

BENCHMARK(BM_MemoryStreamCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2FreshInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryStreamDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompressFreshInput)->Unit(benchmark::kMillisecond);

// The plug-in's deflate engine beside zlib (levels 1, 6, 9) and libdeflate
// (levels 1, 6, 9), each way, on one corpus: the project's own C++ sources
// (text) followed by model-like binary data (vertex floats and indices).
// Counters: ratio (compressed / original) and bytes per second of original
// data. Ours runs through its front end (in-memory files, block streams and
// the container with CRC-32); zlib is given the zlib format (Adler-32) and,
// for inflation, also the gzip format, whose CRC-32 check matches ours;
// libdeflate its raw form. Inflation is also shown like with like: our raw
// stream decoded straight into memory (no container, checksum or copy)
// beside libdeflate's raw decoder, and our front end beside libdeflate's
// gzip decoder (raw stream plus CRC-32, as our container).
#include "blockstream.h"
#include "deflatecontainer.h"
#include "deflateengine.h"
#include "memoryfile.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one corpus of about four million bytes and runs it through three compression libraries in
// both directions. Corpus holds it for the whole program, so every case sees the same bytes. The
// deflate cases compress inside the timed loop, while the inflate cases compress once beforehand
// with the matching helper and time only the decoding. Each case ends in Report, which always
// counts original bytes, so that speeds in both directions and across libraries can be compared.
// The numeric argument is the compression level, and in an inflate case it describes how the input
// was made.
Bytes BuildCorpus()
{
    Bytes corpus;
    std::vector<std::filesystem::path> files;
    for (const char *folder : {"plugin", "sdk"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(SM_TEST_SOURCE_DIR) / folder))
            if (entry.is_regular_file() &&
                (entry.path().extension() == ".cpp" || entry.path().extension() == ".h"))
                files.push_back(entry.path());
    // Directory iteration has no guaranteed order; sorting gives the same corpus from the same
    // tree, and so comparable ratios.
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Checked after a whole file, so the text may run past three million bytes. If the sources
        // are shorter, the loop below makes up the difference with more binary data.
        if (corpus.size() >= 3000000)
            break;
    }
    uint32_t state = 2024;
    // Each round adds 14 bytes, three floats and a two-byte index, so the corpus ends at most 13
    // bytes over four million, unless the text alone was longer.
    for (int i = 0; corpus.size() < 4000000; ++i) {
        float vertex[3] = {std::sin(i * 0.01f) * 10.0f, std::cos(i * 0.013f) * 12.0f, (i % 97) * 0.25f};
        uint8_t raw[sizeof vertex];
        std::memcpy(raw, vertex, sizeof vertex);
        corpus.insert(corpus.end(), raw, raw + sizeof raw);
        state = state * 1103515245u + 12345u;
        // The top four bits of the generator add 0 to 15 to the running number, so the indices
        // climb unevenly, as a mesh's might. They are stored low byte first.
        uint16_t index = static_cast<uint16_t>((i + (state >> 28)) & 0xFFFF);
        corpus.push_back(static_cast<uint8_t>(index));
        corpus.push_back(static_cast<uint8_t>(index >> 8));
    }
    return corpus;
}

// Built on the first call and kept until the program ends. The cases call it ahead of their loops,
// so building it is not timed.
const Bytes &Corpus()
{
    static const Bytes corpus = BuildCorpus();
    return corpus;
}

Bytes OursCompress(const Bytes &input, int level)
{
    // The engine is shared, so the lock covers it from clearing its buffers to closing both files.
    DeflateLock();
    int32_t in = MemFileOpen(input.data(), MEMFILE_READ, static_cast<uint32_t>(input.size()));
    int32_t out = MemFileOpen(nullptr, MEMFILE_WRITE, 0);
    CBlockStream *stream = MemFileGetStream(out);
    DeflateEngine().ClearBuffers();
    DeflateEngine().DeflateToContainer(in, out, level);
    MemFileClose(in);
    MemFileClose(out);
    DeflateUnlock();
    // The stream outlasts the closing of its file handle, and this function must delete it.
    // Nothing has been read yet, so the unread count is the full compressed size.
    Bytes result(stream->GetUnread());
    uint32_t count = 0;
    stream->Read(result.data(), static_cast<uint32_t>(result.size()), &count);
    delete stream;
    return result;
}

// The ratio is better when smaller: 1000000 bytes from 4000000 give 0.25. The original size must
// not be zero.
void Report(benchmark::State &state, size_t original, size_t compressed)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(original));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void BM_OursDeflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    size_t size = 0;
    for (auto _ : state) {
        Bytes out = OursCompress(input, static_cast<int>(state.range(0)));
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, input.size(), size);
}

void BM_OursInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    Bytes packed = OursCompress(input, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CBlockStream *stream = nullptr;
        int32_t n = DeflateDecompressBlock(packed.data(), static_cast<uint32_t>(packed.size()), &stream);
        if (n != static_cast<int32_t>(input.size()))
            state.SkipWithError("round trip failed");
        // Every call yields a new stream that belongs to the caller, so its release is part of the
        // timed work. SkipWithError does not leave the loop body, so this line runs after a
        // failure too.
        delete stream;
    }
    Report(state, input.size(), packed.size());
}

// The raw stream inside our container, decoded into one buffer.
void BM_OursRawInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    Bytes packed = OursCompress(input, static_cast<int>(state.range(0)));
    // Drops the container's 2 leading and 8 trailing bytes, leaving the bare deflate data. The
    // ratio reported below is therefore taken from a size 10 bytes smaller than in BM_OursInflate.
    Bytes raw(packed.begin() + 2, packed.end() - 8);
    Bytes out(input.size());
    // The engine is called directly here, so the lock is taken by hand, once around the loop and
    // outside the timing. OursCompress has released its own by now.
    DeflateLock();
    for (auto _ : state) {
        uint32_t written = 0;
        if (DeflateEngine().InflateRaw(raw.data(), static_cast<uint32_t>(raw.size()), out.data(),
                                       static_cast<uint32_t>(out.size()), &written) != DEFLATE_OK ||
            written != input.size())
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    DeflateUnlock();
    // The loop checks only the status and length; the contents are compared once, after the
    // timing, on what the last pass left.
    if (out != input)
        state.SkipWithError("decoded bytes differ");
    Report(state, input.size(), raw.size());
}

Bytes ZlibCompress(const Bytes &input, int level)
{
    // The worst-case size lets compress2 finish in a single call. The variable carries the
    // capacity in and the actual length out, and the buffer is then cut to it.
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    Bytes out(size);
    compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), level);
    out.resize(size);
    return out;
}

void BM_ZlibDeflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    size_t size = 0;
    for (auto _ : state) {
        Bytes out = ZlibCompress(input, static_cast<int>(state.range(0)));
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, input.size(), size);
}

void BM_ZlibInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    Bytes packed = ZlibCompress(input, static_cast<int>(state.range(0)));
    Bytes out(input.size());
    for (auto _ : state) {
        // Must be set again in each pass, since uncompress replaces the capacity with the length
        // it wrote.
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, input.size(), packed.size());
}

// The same raw stream as the level's zlib case, wrapped as gzip (CRC-32).
Bytes GzipCompress(const Bytes &input, int level)
{
    z_stream z{};
    // 31 is a 15-bit window plus 16, which asks zlib for the gzip wrapper. Memory level 8 and the
    // default strategy are what compress2 uses, so the deflate data inside matches the plain zlib
    // case.
    deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
    z.next_in = const_cast<uint8_t *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_ZlibGzipInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    Bytes packed = GzipCompress(input, static_cast<int>(state.range(0)));
    Bytes out(input.size());
    for (auto _ : state) {
        z_stream z{};
        // Set up and ended in every pass, as uncompress does internally, so the two zlib inflate
        // cases carry the same overhead.
        inflateInit2(&z, 31);
        z.next_in = packed.data();
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END is returned only when the stream is complete and its CRC-32 and length
        // agree with the output.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("round trip failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, input.size(), packed.size());
}

Bytes LibdeflateCompress(const Bytes &input, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
    out.resize(libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void BM_LibdeflateDeflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    // Compressor and output buffer are made once and reused, so their allocation is not timed,
    // whereas ZlibCompress allocates its output in each pass.
    libdeflate_compressor *c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
    Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
    size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    Report(state, input.size(), size);
}

void BM_LibdeflateInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    Bytes packed = LibdeflateCompress(input, static_cast<int>(state.range(0)));
    Bytes out(input.size());
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        // With a null pointer for the actual length, libdeflate reports success only if the output
        // fills the buffer exactly, so this tests the length as well.
        if (libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    Report(state, input.size(), packed.size());
}

void BM_LibdeflateGzipInflate(benchmark::State &state)
{
    const Bytes &input = Corpus();
    libdeflate_compressor *c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
    // The gzip bound leaves room for the wrapper's header and trailer as well as the deflate data.
    Bytes packed(libdeflate_gzip_compress_bound(c, input.size()));
    packed.resize(libdeflate_gzip_compress(c, input.data(), input.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(c);
    Bytes out(input.size());
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        if (libdeflate_gzip_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    Report(state, input.size(), packed.size());
}

} // namespace

// Levels 1, 6 and 9 are repeated for every library, so that each row has a counterpart at the same
// nominal level.
BENCHMARK(BM_OursDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursRawInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibGzipInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateGzipInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// Saving a new project with two 2048 x 1536 photographs and opening it
// again, beside libjpeg-turbo compressing and decompressing the same two
// pictures at quality 100 (the work that dominates both): once doing what
// the project does, once the library's plainest way. Opening builds the
// document but not its head; the head's first rebuild is measured apart.
// The template is the synthetic head of the tests.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmemorystream.h"
#include "smprojectfile.h"
#include "smsynthetichead.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every picture, row and pixel buffer in the benchmarks is sized from these two, so the project
// and the peers work on the same 3,145,728 pixels.
constexpr int BENCH_WIDTH = 2048;
constexpr int BENCH_HEIGHT = 1536;

// A photograph-like picture: smooth gradients with fine detail.
SMBitmap *Picture(uint32_t seed)
{
    // The caller owns the returned bitmap. It is filled only from the seed, so two calls with the
    // same seed give identical pixels.
    SMBitmap *bitmap = new SMBitmap(BENCH_WIDTH, BENCH_HEIGHT, 32);
    uint32_t state = seed;
    for (int y = 0; y < BENCH_HEIGHT; y++) {
        uint8_t *row = bitmap->GetScanLine(y);
        for (int x = 0; x < BENCH_WIDTH; x++, row += 4) {
            // A linear congruential step that relies on unsigned wrap-around modulo 2^32. The top
            // four bits are used below because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            int noise = static_cast<int>(state >> 28);
            // The mask lets the sum wrap instead of saturating: at x = 2047 the gradient is 254,
            // and with noise 15 the sum 269 is stored as 13.
            row[0] = static_cast<uint8_t>((x * 255 / BENCH_WIDTH + noise) & 0xFF);
            row[1] = static_cast<uint8_t>((y * 255 / BENCH_HEIGHT + noise) & 0xFF);
            row[2] = static_cast<uint8_t>(((x + y) / 16 + noise) & 0xFF);
            row[3] = 0xFF;
        }
    }
    return bitmap;
}

struct Setup
{
    Setup()
    {
        // The process id keeps two runs at the same time apart; the destructor deletes the whole
        // folder, so a shared one would vanish under the other run.
        Folder = std::filesystem::temp_directory_path() / ("smprojectbench-" + std::to_string(getpid()));
        std::filesystem::create_directories(Folder);
        Ready = SMInstallSyntheticGeometry(Folder.string() + "/");
        for (uint32_t i = 0; i < 2; i++) {
            // Seeds 7 and 8 are the ones NewDocument uses, so the peers compress the very pixels
            // that the project saves.
            Pictures[i].reset(Picture(7 + i));
            const SMBitmap *picture = Pictures[i].get();
            // Rows are packed without padding, 2048 * 3 = 6144 bytes each, which is the step
            // PeerEncode uses to find a row.
            std::vector<uint8_t> rgb(static_cast<size_t>(BENCH_WIDTH) * BENCH_HEIGHT * 3);
            for (int y = 0; y < BENCH_HEIGHT; y++) {
                const uint8_t *row = picture->GetScanLine(y);
                for (int x = 0; x < BENCH_WIDTH; x++) {
                    uint8_t *out = &rgb[(static_cast<size_t>(y) * BENCH_WIDTH + x) * 3];
                    // The bitmap stores blue first and the plain peer wants red first, so bytes 0
                    // and 2 change places and the padding byte is dropped.
                    out[0] = row[x * 4 + 2];
                    out[1] = row[x * 4 + 1];
                    out[2] = row[x * 4 + 0];
                }
            }
            Rgb[i] = std::move(rgb);
        }
    }
    ~Setup()
    {
        SMGetGeometry().Clear();
        std::filesystem::remove_all(Folder);
    }
    // Requires Ready, because body 1 of the installed geometry is dereferenced. The document gets
    // a copy of that body and newly made pictures, so Setup keeps its own. The caller owns the
    // result, which is null when Create fails.
    SMBodyGenerator *NewDocument() const
    {
        SMBodyGenerator *g =
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(1)), nullptr, Picture(7), Picture(8));
        if (g)
            g->SetUseSideImage(true);
        return g;
    }
    std::filesystem::path Folder;
    bool Ready = false;
    // The photographs as the document holds them, and as red-green-blue rows.
    std::unique_ptr<SMBitmap> Pictures[2];
    std::vector<uint8_t> Rgb[2];
};

// Built on the first call, before that benchmark's timed loop, and shared by all later ones. Being
// a static local, it is destroyed at normal program exit, which is when the temporary folder goes.
Setup &GetSetup()
{
    static Setup setup;
    return setup;
}

void BM_SaveNewProject(benchmark::State &state)
{
    Setup &setup = GetSetup();
    std::unique_ptr<SMBodyGenerator> document(setup.Ready ? setup.NewDocument() : nullptr);
    if (!document) {
        state.SkipWithError("no document");
        return;
    }
    for (auto _ : state) {
        // A new stream in each pass makes every save start empty, so the growth of the stream's
        // memory is part of the measured time.
        SMMemoryStream out;
        if (SMWriteProject(&out, document.get()) != SM_OK)
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out.GetData());
    }
}
BENCHMARK(BM_SaveNewProject)->Unit(benchmark::kMillisecond);

// How a peer run codes: the project's own choices (32-bit blue-green-red
// rows with a padding byte in and out, optimised Huffman tables) or the
// library's plainest (24-bit red-green-blue rows, standard tables). Both
// run at quality 100 with chroma subsampled 2 x 2.
struct PeerWork
{
    bool SameAsProject;
};

std::vector<uint8_t> PeerEncode(const Setup &setup, int index, PeerWork work)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // The error handler has to be in place before the compressor is created, since creation can
    // already report through it. The standard handler ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // A null buffer and zero size tell the library to allocate the output itself and enlarge it as
    // needed; the block is ours to free afterwards.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = BENCH_WIDTH;
    cinfo.image_height = BENCH_HEIGHT;
    cinfo.input_components = work.SameAsProject ? 4 : 3;
    // The input colour space must be known before jpeg_set_defaults, which derives the file's
    // colour space and sampling from it.
    cinfo.in_color_space = work.SameAsProject ? JCS_EXT_BGRX : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Set after the defaults, which would switch it off again. Optimised tables cost a further
    // pass over the coefficients of the whole picture.
    cinfo.optimize_coding = work.SameAsProject ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            work.SameAsProject
                ? setup.Pictures[index]->GetScanLine(static_cast<int>(cinfo.next_scanline))
                : const_cast<uint8_t *>(
                      &setup.Rgb[index][static_cast<size_t>(cinfo.next_scanline) * BENCH_WIDTH * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The pointer and size are final only after jpeg_finish_compress has flushed the output, so
    // the copy comes last. The block came from malloc and therefore goes back through free.
    std::vector<uint8_t> result(buffer, buffer + size);
    free(buffer);
    return result;
}

void PeerEncodeTwoPhotographs(benchmark::State &state, PeerWork work)
{
    Setup &setup = GetSetup();
    for (auto _ : state) {
        for (int i = 0; i < 2; i++)
            benchmark::DoNotOptimize(PeerEncode(setup, i, work).data());
    }
}
BENCHMARK_CAPTURE(PeerEncodeTwoPhotographs, SameWork, PeerWork{true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerEncodeTwoPhotographs, StandardTablesRgb, PeerWork{false})
    ->Unit(benchmark::kMillisecond);

void BM_OpenProject(benchmark::State &state)
{
    Setup &setup = GetSetup();
    std::unique_ptr<SMBodyGenerator> document(setup.Ready ? setup.NewDocument() : nullptr);
    SMMemoryStream file;
    if (!document || SMWriteProject(&file, document.get()) != SM_OK) {
        state.SkipWithError("no project");
        return;
    }
    // The saved document is released before timing starts; the loop needs nothing but the bytes in
    // the stream.
    document.reset();
    for (auto _ : state) {
        // Each load must begin at the first byte, wherever the save or the previous load left the
        // position.
        file.SetPosition(0);
        // Starting from null keeps the delete below harmless if a failed load sets nothing.
        SMBodyGenerator *loaded = nullptr;
        if (SMReadProject(&file, "bench.orv", loaded) != SM_OK)
            state.SkipWithError("read failed");
        // Tearing the document down is not part of opening a project, so the clock stands still
        // for it.
        state.PauseTiming();
        delete loaded;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond);

void PeerDecodeTwoPhotographs(benchmark::State &state, PeerWork work)
{
    Setup &setup = GetSetup();
    // Both files are compressed once, outside the timing, with the same settings as the run, so
    // the kind of Huffman tables being decoded follows the run as well.
    std::vector<uint8_t> files[2] = {PeerEncode(setup, 0, work), PeerEncode(setup, 1, work)};
    const int pixelSize = work.SameAsProject ? 4 : 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(BENCH_WIDTH) * BENCH_HEIGHT * pixelSize);
    for (auto _ : state) {
        for (const auto &bytes : files) {
            jpeg_decompress_struct cinfo;
            jpeg_error_mgr error;
            cinfo.err = jpeg_std_error(&error);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
            jpeg_read_header(&cinfo, TRUE);
            // The output colour space goes between reading the header, which fills in a default,
            // and starting decompression, which fixes the conversion.
            cinfo.out_color_space = work.SameAsProject ? JCS_EXT_BGRX : JCS_RGB;
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                // Both pictures are decoded into the same buffer, one row at a time, with a row
                // step of 8192 bytes for four-byte pixels or 6144 for three.
                JSAMPROW row = &pixels[static_cast<size_t>(cinfo.output_scanline) * BENCH_WIDTH * pixelSize];
                jpeg_read_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK_CAPTURE(PeerDecodeTwoPhotographs, SameWork, PeerWork{true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerDecodeTwoPhotographs, StandardTablesRgb, PeerWork{false})
    ->Unit(benchmark::kMillisecond);

void BM_HeadRebuildAfterOpen(benchmark::State &state)
{
    Setup &setup = GetSetup();
    std::unique_ptr<SMBodyGenerator> document(setup.Ready ? setup.NewDocument() : nullptr);
    if (!document) {
        state.SkipWithError("no document");
        return;
    }
    for (auto _ : state) {
        // Makes the head stale so that the GetHeadMesh call after it has a rebuild to do; without
        // it, later passes could return a mesh that is already built.
        document->Invalidate();
        benchmark::DoNotOptimize(document->GetHeadMesh());
    }
}
BENCHMARK(BM_HeadRebuildAfterOpen)->Unit(benchmark::kMillisecond);

} // namespace

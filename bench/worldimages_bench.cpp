// Wavelet images while a world loads: for each world of the set (the
// exported head at subdivision levels 0 and 2 with its 512 x 512 texture, the
// head with a 1024 x 1024 texture, and worlds holding one photograph each),
// the image records read through the whole-payload reader (what the world
// file reader calls) and through the progressive reader (the payload handed
// over in 500-byte pieces), beside one whole decode of the same streams and
// libjpeg-turbo decoding the same pictures at the quality whose file size
// comes closest. Each reader reads into a fresh node, as a load does. The
// targets: the whole-payload reader within 1.5x of the whole decode, the
// progressive reader within 2x. Beside them, the whole world loaded from its
// file, and loaded with its textures carried by a master node.
#include "benchfolder.h"
#include "benchjpeg.h"
#include "benchshippedhead.h"
#include "blockbuffer.h"
#include "chunkstream.h"
#include "containers.h"
#include "exportrun.h"
#include "texturenodes.h"
#include "waveletdecoder.h"
#include "worldcontainer.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmemorystream.h"
#include "smreport.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t WORLDIMAGES_PHOTO_QUALITY = 75;

CBenchFolder &Folder()
{
    static CBenchFolder folder("/tmp/smworldimagesXXXXXX");
    return folder;
}

// The JPEG of the picture whose size comes closest to `target` bytes.
std::vector<uint8_t> MatchingJpeg(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height,
                                  size_t target)
{
    return JpegEncode(rgb, width, height, MatchingJpegQuality(rgb, width, height, target));
}

// One wavelet image record of a world: its payload, its coded stream, and
// the same picture as a JPEG of about the same size.
struct CImageRecord
{
    std::vector<uint8_t> Payload;
    std::vector<uint8_t> Coded;
    std::vector<uint8_t> Jpeg;
    uint32_t Width = 0, Height = 0;
};

struct CBenchWorld
{
    std::string Name;
    std::string File;       // the world as written
    std::string MasterFile; // the same world, its textures carried by a master node
    std::vector<CImageRecord> Images;
};

std::vector<uint8_t> PayloadOf(CChunkNode &node)
{
    CBlockBuffer buffer;
    {
        CChunkStream writer(&buffer, true);
        node.Write(writer);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}

// Finds the world's wavelet images and writes the master-carried copy.
bool DescribeWorld(CBenchWorld &world)
{
    CWorldContainer loaded;
    if (!loaded.LoadWorld(world.File))
        return false;
    for (CChunkNode *node = loaded.GetFirstChild(); node;
         node = node->GetNextInTree(loaded.GetFirstChild())) {
        auto *image = dynamic_cast<CWaveletImageNode *>(node);
        if (!image || !image->GetPixels())
            continue;
        CImageRecord record;
        record.Payload = PayloadOf(*image);
        record.Coded = image->GetCoded();
        record.Width = image->GetWidth();
        record.Height = image->GetHeight();
        std::vector<uint8_t> rgb(size_t(record.Width) * record.Height * 3);
        const uint8_t *pixels = image->GetPixels();
        for (size_t i = 0; i < size_t(record.Width) * record.Height; ++i) {
            rgb[3 * i] = pixels[4 * i + 2];
            rgb[3 * i + 1] = pixels[4 * i + 1];
            rgb[3 * i + 2] = pixels[4 * i];
        }
        record.Jpeg = MatchingJpeg(rgb, record.Width, record.Height, record.Coded.size());
        world.Images.push_back(std::move(record));
    }
    if (CChunkNode *textures = loaded.GetTextureContainer())
        textures->SetStreamCount(2);
    world.MasterFile = world.File + ".master.zo";
    return !world.Images.empty() && loaded.SaveWorld(world.MasterFile);
}

std::vector<CBenchWorld> &Worlds()
{
    static std::vector<CBenchWorld> worlds;
    return worlds;
}

void AddHeadWorld(const std::string &name, int32_t level, int32_t textureSide)
{
    const std::vector<uint8_t> block = ShippedHeadBlock(level, textureSide);
    CBenchWorld world;
    world.Name = name;
    world.File = Folder().Path + "/" + name + ".zo";
    if (block.empty() ||
        ZentraExportScene(world.File.c_str(), block.data(), static_cast<uint32_t>(block.size())) != 1 ||
        !DescribeWorld(world)) {
        std::fprintf(stderr, "cannot make the world %s\n", name.c_str());
        return;
    }
    Worlds().push_back(std::move(world));
}

void AddPhotoWorld(const std::string &name, const std::string &source, const std::string &options)
{
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = ReadPhotoRgb(source, options, width, height);
    CBenchWorld world;
    world.Name = name;
    world.File = Folder().Path + "/" + name + ".zo";
    bool made = !rgb.empty();
    if (made) {
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            pixels[4 * i] = rgb[3 * i + 2];
            pixels[4 * i + 1] = rgb[3 * i + 1];
            pixels[4 * i + 2] = rgb[3 * i];
            pixels[4 * i + 3] = 255;
        }
        CWorldContainer container;
        container.AddTexture(
            new CWaveletImageNode(name.c_str(), width, height, pixels.data(), WORLDIMAGES_PHOTO_QUALITY));
        made = container.SaveWorld(world.File) && DescribeWorld(world);
    }
    if (!made) {
        std::fprintf(stderr, "cannot make the world %s\n", name.c_str());
        return;
    }
    Worlds().push_back(std::move(world));
}

// A payload as the world file reader hands it over: a chunk of its bytes.
class CPayloadSource
{
  public:
    explicit CPayloadSource(const std::vector<uint8_t> &payload)
    {
        uint8_t length[4];
        for (int i = 0; i < 4; ++i)
            length[i] = static_cast<uint8_t>(payload.size() >> (8 * i));
        FBuffer.Write(length, 4);
        FBuffer.Write(payload.data(), static_cast<int32_t>(payload.size()));
    }
    CBlockBuffer FBuffer;
};

// An image read the way a world file's reader reads one: told the world it
// is read into before its payload arrives.
class CReadImageNode : public CWaveletImageNode
{
  public:
    explicit CReadImageNode(CChunkRoot *root) { SetRoot(root); }
};

template <typename Read> void ReadImages(benchmark::State &state, const CBenchWorld &world, const Read &read)
{
    CWorldContainer root;
    for (auto _ : state) {
        for (const CImageRecord &record : world.Images) {
            CPayloadSource source(record.Payload);
            CChunkStream raw(&source.FBuffer, false);
            CChunkStream payload(&raw);
            CReadImageNode node(&root);
            read(node, payload);
            benchmark::DoNotOptimize(node.GetPixels());
        }
    }
}

void SetCounters(benchmark::State &state, const CBenchWorld &world)
{
    double pixels = 0, bytes = 0;
    for (const CImageRecord &record : world.Images) {
        pixels += double(record.Width) * record.Height;
        bytes += double(record.Coded.size());
    }
    state.counters["images"] = double(world.Images.size());
    state.counters["pixels"] = pixels;
    state.counters["coded_bytes"] = bytes;
}

void Register()
{
    Folder();
    AddHeadWorld("head_level0", 0, 512);
    AddHeadWorld("head_level2", 2, 512);
    AddHeadWorld("head_texture1024", 0, 1024);
    const std::string samples = "/usr/share/matplotlib/mpl-data/sample_data/";
    AddPhotoWorld("photo_grace_hopper", samples + "grace_hopper.jpg", "");
    AddPhotoWorld("photo_present", samples + "Minduka_Present_Blue_Pack.png", "-background white -flatten");
    AddPhotoWorld("photo_rose", "rose:", "-filter Lanczos -resize 400%");
    for (const CBenchWorld &source : Worlds()) {
        const CBenchWorld *world = &source;
        const std::string tag = "/" + world->Name;
        benchmark::RegisterBenchmark(("WorldImages_WholeDecode" + tag).c_str(), [world](
                                                                                    benchmark::State &state) {
            std::vector<uint8_t> out;
            int32_t w, h;
            for (auto _ : state)
                for (const CImageRecord &record : world->Images)
                    benchmark::DoNotOptimize(
                        DecodeRgbImage(record.Coded.data(), record.Coded.size(), w, h, out));
            SetCounters(state, *world);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("WorldImages_WholePayloadReader" + tag).c_str(),
            [world](benchmark::State &state) {
                ReadImages(state, *world,
                           [](CWaveletImageNode &node, CChunkStream &payload) { node.Read(payload); });
                SetCounters(state, *world);
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WorldImages_ProgressiveReader" + tag).c_str(), [world](benchmark::State
                                                                                                  &state) {
            ReadImages(state, *world, [](CWaveletImageNode &node, CChunkStream &payload) {
                node.CChunkNode::Read(payload);
            });
            SetCounters(state, *world);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WorldImages_LibJpegTurbo" + tag).c_str(),
                                     [world](benchmark::State &state) {
                                         std::vector<uint8_t> out;
                                         double bytes = 0;
                                         for (auto _ : state)
                                             for (const CImageRecord &record : world->Images)
                                                 JpegDecode(record.Jpeg, out);
                                         for (const CImageRecord &record : world->Images)
                                             bytes += double(record.Jpeg.size());
                                         SetCounters(state, *world);
                                         state.counters["jpeg_bytes"] = bytes;
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WorldLoad_File" + tag).c_str(), [world](benchmark::State &state) {
            for (auto _ : state) {
                CWorldContainer loaded;
                if (!loaded.LoadWorld(world->File))
                    state.SkipWithError("the world did not load");
            }
            SetCounters(state, *world);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WorldLoad_MasterCarriedTextures" + tag).c_str(),
                                     [world](benchmark::State &state) {
                                         for (auto _ : state) {
                                             CWorldContainer loaded;
                                             if (!loaded.LoadWorld(world->MasterFile))
                                                 state.SkipWithError("the world did not load");
                                         }
                                         SetCounters(state, *world);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

// The worlds are exported before the benchmarks are registered, once the
// program's static objects all exist.
int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

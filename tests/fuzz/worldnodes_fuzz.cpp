// Reading damaged world nodes. The first byte chooses the reader: one of the
// node classes of a world, reading the rest as its payload inside a world
// (the second byte chooses the stream version: current, "0200" or "0100",
// and for images whether the payload goes to the reader of payloads as
// they arrive), or the last choice, the whole rest as a world file. The node
// joins a run-time world's container as a host adds one and the world
// starts; the file is read into one as its host reads it. Either world is
// then drawn, clicked and saved (fuzzworld.h).
#include "blockbuffer.h"
#include "chunkregistry.h"
#include "chunkstream.h"
#include "fuzzworld.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char *const ZWORLD_FUZZ_TAGS[] = {"NODE", "MESH", "HEAD", "BGND", "MAT ", "MAGN",
                                        "OBJ ", "TXTR", "MSTR", "MATN", "WAVL", "CIMG",
                                        "CI24", "CI32", "BGDI", "STRI", "STRG", "RLYR"};
constexpr size_t ZWORLD_FUZZ_TAG_COUNT = sizeof ZWORLD_FUZZ_TAGS / sizeof ZWORLD_FUZZ_TAGS[0];

uint32_t TagOf(const char *text)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

std::string TempPath(const char *suffix)
{
    return "/tmp/worldnodes_fuzz_" + std::to_string(getpid()) + suffix;
}

void ReadWorldFile(const uint8_t *data, size_t size)
{
    const std::string path = TempPath(".zo");
    const std::string copy = TempPath("_copy.zo");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    LoadShowAndSaveWorld(path, copy, HostCameraFirst(data, size));
    std::remove(path.c_str());
    std::remove(copy.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || !RegisterWorldClasses())
        return 0;
    const size_t choice = data[0] % (ZWORLD_FUZZ_TAG_COUNT + 1);
    if (choice == ZWORLD_FUZZ_TAG_COUNT) {
        ReadWorldFile(data + 1, size - 1);
        return 0;
    }
    const uint32_t versions[3] = {ZMODEL_VERSION_0300, ZMODEL_VERSION_0200, ZMODEL_VERSION_0100};
    StartFuzzRenderSystem();
    CFuzzWorldSilence silence;
    CFuzzWorldClock clock;
    CFuzzWorldWindow window;
    CWorld world;
    AddHostCamera(world, *world.Frames().AddView(&window));
    CChunkNode *node = CChunkRegistry::Create(TagOf(ZWORLD_FUZZ_TAGS[choice]));
    if (!node)
        return 0;
    world.GetContainer()->AddChild(node);
    CBlockBuffer buffer;
    const auto length = static_cast<uint32_t>(size - 2);
    const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    buffer.Write(prefix, 4);
    if (length > 0)
        buffer.Write(data + 2, static_cast<int32_t>(length));
    CChunkStream raw(&buffer, false);
    raw.SetVersion(versions[data[1] % 3]);
    // The base reader hands the payload to an image's progressive reader in pieces.
    const bool arriving = (data[1] / 3) % 2 == 1 && dynamic_cast<CTextureNode *>(node);
    {
        CChunkStream payload(&raw);
        if (arriving)
            node->CChunkNode::Read(payload);
        else
            node->Read(payload);
    }
    world.Initialize();
    world.SetRunning(true, false);
    const std::string copy = TempPath("_copy.zo");
    ShowClickAndSave(world, window, clock, copy);
    std::remove(copy.c_str());
    return 0;
}

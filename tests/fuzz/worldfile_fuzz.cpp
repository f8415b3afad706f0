// Reading damaged world files with every class of a world's nodes
// registered, so that each record reaches its own reader.
#include "chunkroot.h"
#include "noderegistration.h"
#include "worldcontainer.h"
#include "worldeventlist.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const bool WORLD_FILE_CLASSES_REGISTERED =
    RegisterWorldClasses() && RegisterWorldNodeClasses() && RegisterWorldEventListClass();

std::string TempPath()
{
    return "/tmp/worldfile_fuzz_" + std::to_string(getpid()) + ".zen";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!WORLD_FILE_CLASSES_REGISTERED)
        return 0;
    const std::string path = TempPath();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    {
        CChunkRoot root;
        root.LoadFromFile(path, ZWORLD_FILE_TAG);
    }
    std::remove(path.c_str());
    return 0;
}

// Reading damaged world files into a run-time world as its host does, with
// every class of a world's nodes registered so that each record reaches its
// own reader; then the world is drawn, clicked and saved (fuzzworld.h).
#include "fuzzworld.h"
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

std::string TempPath(const char *suffix)
{
    return "/tmp/worldfile_fuzz_" + std::to_string(getpid()) + suffix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!WORLD_FILE_CLASSES_REGISTERED)
        return 0;
    const std::string path = TempPath(".zen");
    const std::string copy = TempPath("_copy.zen");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    LoadShowAndSaveWorld(path, copy, HostCameraFirst(data, size));
    std::remove(path.c_str());
    std::remove(copy.c_str());
    return 0;
}

// The project reader on arbitrary bytes, over the small synthetic head: it
// answers a result code and either a whole document or none; a document
// that loads saves again and that file loads too.
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmemorystream.h"
#include "smprojectfile.h"
#include "smsynthetichead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool installed = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / ("project_fuzz." + std::to_string(getpid()))).string();
        std::filesystem::create_directories(folder);
        bool ok = SMInstallSyntheticGeometry(folder + "/");
        std::filesystem::remove_all(folder);
        return ok;
    }();
    if (!installed)
        std::abort();
    SMMemoryStream stream;
    if (size)
        stream.Write(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    SMBodyGenerator *generator = nullptr;
    int result = SMReadProject(&stream, "fuzz.orv", generator);
    if ((result == SM_OK) != (generator != nullptr))
        std::abort();
    if (generator) {
        SMMemoryStream again;
        if (SMWriteProject(&again, generator) != SM_OK)
            std::abort();
        delete generator;
        again.SetPosition(0);
        if (SMReadProject(&again, "again.orv", generator) != SM_OK)
            std::abort();
        delete generator;
    }
    return 0;
}

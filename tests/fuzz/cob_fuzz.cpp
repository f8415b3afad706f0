// The Caligari reader on arbitrary bytes: any input gives a result code and
// leaves the scene untouched on failure; a scene that loads is written
// again and that file loads too.
#include "smcobhandler.h"
#include "smmemorystream.h"
#include "smscene.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SMMemoryStream stream;
    if (size > 0)
        stream.Write(data, int32_t(size));
    stream.FPosition = 0;
    SMScene scene;
    if (SMCOBHandler::ImportFromStream(&stream, "models/in.cob", &scene) != SM_OK) {
        if (scene.GetChunkCount() != 0)
            std::abort();
        return 0;
    }
    scene.GetBounds();
    SMMemoryStream saved;
    if (SMCOBHandler::ExportToStream(&saved, &scene) != SM_OK)
        std::abort();
    saved.FPosition = 0;
    SMScene again;
    if (SMCOBHandler::ImportFromStream(&saved, "models/in.cob", &again) != SM_OK)
        std::abort();
    return 0;
}

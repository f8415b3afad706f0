// The model-file reader on arbitrary bytes, in both variants (the first byte
// picks one): any input gives a result code and leaves no chunk behind on
// failure; a scene that loads can be measured and saved again.
#include "smmemorystream.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    SMSOLVariant variant = (data[0] & 1) ? SMSOLVariant::PlugIn : SMSOLVariant::Program;
    SMMemoryStream stream;
    if (size > 1)
        stream.Write(data + 1, int32_t(size - 1));
    stream.FPosition = 0;
    SMScene scene;
    SMSOLHandler handler(variant);
    if (handler.LoadFromStream(&stream, &scene) != SM_OK) {
        if (scene.GetChunkCount() != 0)
            std::abort();
        return 0;
    }
    scene.GetBounds();
    SMMemoryStream saved;
    if (handler.SaveToStreamCompressed(&saved, &scene, 0) == SM_OK) {
        saved.FPosition = 0;
        SMScene again;
        if (handler.LoadFromStream(&saved, &again) != SM_OK)
            std::abort();
    }
    return 0;
}

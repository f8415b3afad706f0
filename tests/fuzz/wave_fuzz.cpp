// The WAVE reader on arbitrary bytes: any input gives a result code, never a
// crash, an overrun or an allocation the input does not back.
#include "smmemorystream.h"
#include "smwavhandler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SMMemoryStream stream;
    if (size > 0)
        stream.Write(data, int32_t(size));
    SMSound sound;
    if (SMWaveLoadStream(&stream, &sound) == SM_OK) {
        sound.GetPeak();
        int32_t left, right;
        sound.GetSample(sound.GetSampleCount() - 1, left, right);
    }
    return 0;
}

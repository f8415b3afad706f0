// The PV24 decoder on arbitrary bytes. The first byte picks a time scale
// and a pattern of lost frames for the codec-level pass; the whole input is
// also run through the decoding driver as a coded stream.
#include "pv24codec.h"
#include "pv24driver.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    {
        CSoundMemoryStream input(bytes);
        CSoundMemoryStream output;
        uint8_t error = 0;
        CWaveFile source(&input, false, &error);
        CWaveFile sink(&output, true, &error);
        if (!DecodeSoundPV24(PV24_SOUND_TAG, &source, &sink))
            std::abort();
        if (output.Bytes().size() != size * 8 / 54 * 360)
            std::abort();
    }
    if (size < 2 || size > 4096)
        return 0;
    const float scales[8] = {0.2f, 0.35f, 0.5f, 0.8f, 1.0f, 1.5f, 2.0f, 5.0f};
    uint8_t control = data[0];
    CodecHandle *decoder = nullptr;
    if (Pv24DecodeInit(&decoder) != CODEC_OK)
        std::abort();
    Pv24SetTimeScale(decoder, scales[control & 7]);
    std::vector<uint8_t> ring(data + 1, data + size);
    std::vector<int16_t> samples(180);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = ring.data();
    frame.BufferSize = static_cast<uint16_t>(ring.size());
    size_t frames = ring.size() * 8 / 54;
    for (size_t f = 0; f < frames; ++f) {
        if (((control >> 3) & 3) != 0 && f % ((control >> 3) & 3) == 0)
            Pv24MarkFrameLost(decoder);
        uint8_t consumed = 0;
        int calls = 0;
        do {
            if (Pv24Decode(decoder, &frame) != CODEC_OK || ++calls > 16)
                std::abort();
            for (int i = 0; i < frame.SampleCount; ++i)
                if (samples[static_cast<size_t>(i)] > 32000 || samples[static_cast<size_t>(i)] < -32000)
                    std::abort();
            Pv24IsFrameConsumed(decoder, &consumed);
        } while (consumed == 0);
    }
    Pv24DecodeFree(&decoder);
    return 0;
}

// The LH36 decoding driver on arbitrary bytes (the first byte picks the
// mode), or the codec's decoder on the bytes as a ring with a time scale,
// lost frames and skip marks chosen by the first byte, which also picks
// which of the two runs.
#include "lh36codec.h"
#include "lh36driver.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Every decoded frame is a full synthesis, the costly part: an input holds
// at most twelve base-layer frames and the decoder is called at most twelve
// times. That is enough for the driver's ring to refill and end on a cut
// frame, and for losses and skips to meet each other at every time scale.
constexpr int MAX_FRAMES = 12;
constexpr size_t MAX_INPUT_BYTES = 1 + MAX_FRAMES * 8;
constexpr int MAX_CALLS = 12;

void RunDriver(uint8_t control, const std::vector<uint8_t> &bytes)
{
    CSoundMemoryStream input(bytes);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    DecodeSoundLH36(LH36_SOUND_TAG, &source, &sink, control % 3);
    if (output.Bytes().size() % 320 != 0)
        std::abort();
}

void RunDecoder(uint8_t control, std::vector<uint8_t> &bytes)
{
    if (bytes.size() < 2)
        return;
    const float scales[4] = {0.5f, 1.0f, 2.0f, 5.0f};
    CodecHandle *decoder = nullptr;
    if (((control & 8) != 0 ? LH36DecodeInit6400(&decoder) : LH36DecodeInit3200(&decoder)) != CODEC_OK)
        std::abort();
    LH36SetTimeScale(decoder, scales[(control >> 4) & 3]);
    std::vector<int16_t> samples(160);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bytes.data();
    frame.BufferSize = static_cast<uint16_t>(bytes.size());
    frame.WriteByte = static_cast<uint16_t>(bytes.size() - 1);
    for (int call = 0; call < MAX_CALLS; ++call) {
        if ((control & 64) != 0 && call % 7 == 3)
            LH36DeclareFrameLost(decoder);
        if ((control & 128) != 0 && call % 5 == 2)
            LH36MarkSkipped(decoder);
        if (LH36Decode(decoder, &frame) != CODEC_OK)
            break;
        if (frame.SampleCount != 0 && frame.SampleCount != 160)
            std::abort();
    }
    if (LH36DecodeFree(&decoder) != CODEC_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > MAX_INPUT_BYTES)
        return 0;
    uint8_t control = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((control & 4) == 0)
        RunDriver(control, bytes);
    else
        RunDecoder(control, bytes);
    return 0;
}

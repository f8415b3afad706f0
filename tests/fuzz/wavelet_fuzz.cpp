// Feeds arbitrary bytes to every wavelet decoder entry point: the whole
// decoder, level-by-level decoding and the progressive decoder fed in pieces.
#include "progressivedecoder.h"
#include "waveletdecoder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Runs the decoders in turn on the same bytes and ignores their pixels; only the progressive one
// needs the image size first, because its output buffer is allocated here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> pixels, bitmap;
    int32_t width = 0, height = 0;
    DecodeRgbImage(data, size, width, height, pixels);
    DecodeImage(data, size, bitmap);

    WaveletLevelBuffer buffer;
    uint32_t level = 0;
    for (int calls = 0; calls < 12; ++calls)
        if (DecodeLevel(data, size, buffer, level) != WAVELET_MORE_LEVELS)
            break;

    // Multiplied in 64 bits, as 32 could overflow; the limit of 2^22 pixels keeps the buffer below
    // to 16 MiB.
    if (GetImageSize(data, size, width, height) != WAVELET_OK ||
        uint64_t(width) * height > (uint64_t(1) << 22))
        return 0;
    std::vector<uint32_t> out(size_t(width) * height);
    CWaveletDecoder decoder(data, out.data());
    uint32_t available = 0;
    while (available < size) {
        // The total grows, not a piece: 150 bytes are announced as 61, 122, then 150.
        available = std::min<uint32_t>(available + 61, static_cast<uint32_t>(size));
        decoder.SetAvailable(available);
        const int32_t code = decoder.Decode();
        // Any other code goes round again with more bytes.
        if (code == WAVELET_OK || code < 0)
            break;
    }
    return 0;
}

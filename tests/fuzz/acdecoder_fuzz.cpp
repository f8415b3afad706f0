// The TB transform decoders on arbitrary bytes: every variant reads the input
// as a ring of coded records (a whole 558-byte record or any truncation of
// it) and decodes as many frames as it holds, at least one. The first byte
// also marks some frames lost by overwriting their window type.
#include "acdecoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Variant
{
    uint32_t Key;
    uint32_t FrameBits;
};

const Variant VARIANTS[] = {{0x32224, 2232}, {0x12224, 1116}, {0x31110, 928}, {0x11110, 464}, {0x18080, 512}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    uint8_t control = data[0];
    for (const Variant &variant : VARIANTS) {
        AcDecoder *state = nullptr;
        if (IniDecAc(&state, variant.Key) != 0)
            std::abort();
        std::vector<uint8_t> ring(data, data + size);
        uint32_t frames = static_cast<uint32_t>(size * 8 / variant.FrameBits);
        if (frames == 0)
            frames = 1;
        int total = state->Geometry.N * state->Geometry.Channels;
        std::vector<int16_t> samples(static_cast<size_t>(total));
        uint32_t byte = 0, bit = 0;
        for (uint32_t f = 0; f < frames && f < 16; ++f) {
            if ((control & 0x80) != 0 && (f & (control & 3)) == 0) {
                // Write type 15 at the read position so that this frame is lost.
                uint32_t b = byte, s = bit;
                for (int i = 0; i < 4; ++i) {
                    ring[b] = static_cast<uint8_t>(ring[b] | (1u << s));
                    if (++s == 8) {
                        s = 0;
                        b = (b + 1) % static_cast<uint32_t>(ring.size());
                    }
                }
            }
            if (DecodeAcFrame(state, ring.data(), static_cast<uint32_t>(ring.size()), &byte, &bit,
                              samples.data()) != CODEC_OK)
                std::abort();
            for (int i = 0; i < total; ++i) {
                if (!std::isfinite(state->Output[static_cast<size_t>(i)]))
                    std::abort();
                if (samples[static_cast<size_t>(i)] < -32767)
                    std::abort();
            }
            if (byte >= ring.size() || bit > 7)
                std::abort();
        }
        FreeAcDecoder(&state);
    }
    return 0;
}

// The TB transform decoders on arbitrary bytes: the variant the first byte
// picks reads the input as a ring of coded records (a whole 558-byte record
// or any truncation of it) and decodes as many frames as it holds, at least
// one and at most eight. The first byte also marks some frames lost by
// overwriting their window type.
#include "acdecoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Variant
{
    uint32_t Key;
    uint32_t FrameBits;
};

const Variant VARIANTS[] = {{0x32224, 2232}, {0x12224, 1116}, {0x31110, 928}, {0x11110, 464}, {0x18080, 512}};
constexpr int VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];

// Five lost frames in a row reach the last concealment step, and eight
// frames leave room for good ones before and after such a run; more frames
// only repeat those paths. A frame of the widest variant is 279 bytes, so
// eight of them fit in the input cap.
constexpr uint32_t MAX_FRAMES = 8;
constexpr size_t MAX_INPUT_BYTES = 2304;

// Building a decoder costs more than the frames an input decodes, and
// freeing one drops the shared transform tables: each variant's decoder is
// built once and set back to its state as built before every input. The
// copy keeps the vectors' storage; the scratch arena is put back as well.
AcDecoder *FreshDecoder(int index)
{
    static AcDecoder *built[VARIANT_COUNT] = {};
    static AcDecoder *live[VARIANT_COUNT] = {};
    if (built[index] == nullptr) {
        if (IniDecAc(&built[index], VARIANTS[index].Key) != 0 ||
            IniDecAc(&live[index], VARIANTS[index].Key) != 0)
            std::abort();
    }
    AcDecoder *state = live[index];
    AcScratchArena *arena = state->Arena;
    const AcScratchArena &origin = *built[index]->Arena;
    *state = *built[index];
    state->Arena = arena;
    arena->Top = arena->Start + (origin.Top - origin.Start);
    arena->Peak = arena->Start + (origin.Peak - origin.Start);
    std::memset(arena->Start, 0xBE, static_cast<size_t>(arena->End - arena->Start));
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > MAX_INPUT_BYTES)
        return 0;
    uint8_t control = data[0];
    const int index = (control >> 2) % VARIANT_COUNT;
    const Variant &variant = VARIANTS[index];
    AcDecoder *state = FreshDecoder(index);
    std::vector<uint8_t> ring(data, data + size);
    uint32_t frames = static_cast<uint32_t>(size * 8 / variant.FrameBits);
    if (frames == 0)
        frames = 1;
    int total = state->Geometry.N * state->Geometry.Channels;
    std::vector<int16_t> samples(static_cast<size_t>(total));
    uint32_t byte = 0, bit = 0;
    for (uint32_t f = 0; f < frames && f < MAX_FRAMES; ++f) {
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
    return 0;
}

// The LH36 layer operations on arbitrary rings and masks: the input is cut
// into two rings whose positions and the masks come from the first bytes;
// every operation must stay inside its rings and report a status.
#include "lh36codec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Both positions are taken modulo the ring size, so any input byte gives an index inside the ring;
// bytes must not be empty, or the modulo divides by zero. The frame only borrows the two vectors,
// which must outlive it and not be resized.
CodecFrame Ring(std::vector<uint8_t> &bytes, uint8_t read, uint8_t write, std::vector<int16_t> &samples)
{
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bytes.data();
    frame.BufferSize = static_cast<uint16_t>(bytes.size());
    frame.ReadByte = static_cast<uint16_t>(read % bytes.size());
    frame.WriteByte = static_cast<uint16_t>(write % bytes.size());
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 || size > 4096)
        return 0;
    uint8_t split = data[0], readA = data[1], writeA = data[2], readB = data[3], writeB = data[4];
    uint32_t maskA = data[5] & 7, maskB = (data[5] >> 3) & 7, mask = data[6] & 7;
    // Seven bytes are control, so size >= 8 leaves a body of at least one. The rings share one
    // byte: with size 10 and split 4, body is 3 and first is 2, so a takes bytes 7 and 8 and b
    // takes 8 and 9.
    size_t body = size - 7;
    size_t first = 1 + split % body;
    std::vector<uint8_t> a(data + 7, data + 7 + first);
    std::vector<uint8_t> b(data + 7 + first - 1, data + size);
    if (b.empty())
        b.push_back(0);
    std::vector<int16_t> samples(160);
    CodecFrame ringA = Ring(a, readA, writeA, samples);
    CodecFrame ringB = Ring(b, readB, writeB, samples);
    // At the 4096-byte limit this is 8256 bytes, which still fits the 16-bit BufferSize.
    std::vector<uint8_t> out(64 + 2 * size);
    CodecFrame destination{samples.data(), 0, out.data(), static_cast<uint16_t>(out.size()), 0, 0, 0, 0};
    CodecHandle *handle = nullptr;
    if (LH36DecodeInit6400(&handle) != CODEC_OK)
        std::abort();
    uint32_t present = 0;
    uint16_t count = 0, byte = 0;
    uint8_t bit = 0;
    LH36LayersPresent(handle, &ringA, &present);
    LH36CountFrames(handle, &ringA, &count, &byte, &bit);
    if (byte >= ringA.BufferSize)
        std::abort();
    // Here mask serves as a frame count from 0 to 7.
    LH36SkipFrames(handle, &ringB, static_cast<uint16_t>(mask), &byte, &bit);
    LH36StripLayers(handle, &ringA, &destination, mask);
    if (destination.WriteByte >= destination.BufferSize)
        std::abort();
    // Equal positions mean an empty ring, so the merge starts afresh.
    destination.ReadByte = destination.WriteByte = 0;
    LH36MergeLayers(handle, &ringA, &ringB, &destination, maskA, maskB);
    if (destination.WriteByte >= destination.BufferSize)
        std::abort();
    // Whatever was assembled must decode without harm.
    if (destination.WriteByte != destination.ReadByte) {
        // The cap ends the loop even if every call succeeds.
        for (int call = 0; call < 64; ++call)
            if (LH36Decode(handle, &destination) != CODEC_OK)
                break;
    }
    if (LH36DecodeFree(&handle) != CODEC_OK)
        std::abort();
    return 0;
}

// The TB sound decoding driver on arbitrary record streams: the first byte
// picks the variant (and whether the stream is read instead as one ring
// through Decode calls at a shifted read position), the rest is the stream.
// Every whole or cut record must come back as one frame of 16-bit samples,
// and the checked entry points must refuse frame records that point outside
// their ring.
#include "accodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Each record is a whole frame of synthesis, and each decoder built costs
// more: three records (a whole one, one after it, a cut last one) show the
// driver's handling of the stream, and one decoder is built per input.
constexpr size_t MAX_RECORDS = 2;
constexpr int RING_FRAMES = 2;

size_t FrameBytes(const AcCodecEntry &entry)
{
    return static_cast<size_t>(entry.GetFrameLength()) * static_cast<size_t>(entry.Channels) * 2;
}

// The driver over the whole stream.
void RunDriver(uint32_t tag, const AcCodecEntry &entry, const std::vector<uint8_t> &stream)
{
    CSoundMemoryStream input(stream);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    if (!DecodeSoundAc(tag, &source, &sink))
        std::abort();
    size_t records = (stream.size() + AC_RECORD_BYTES - 1) / AC_RECORD_BYTES;
    if (output.Bytes().size() != records * FrameBytes(entry))
        std::abort();
}

// The same bytes as one ring, frames read at a position the first stream
// byte gives, at the bit the selector gives.
void RunRing(uint8_t selector, const AcCodecEntry &entry, std::vector<uint8_t> &stream)
{
    CodecHandle *handle = nullptr;
    if (entry.DecodeInit(&handle) != CODEC_OK)
        std::abort();
    std::vector<int16_t> samples(FrameBytes(entry) / 2);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = stream.data();
    frame.BufferSize = static_cast<uint16_t>(stream.size());
    frame.ReadByte = static_cast<uint16_t>(stream[0] % stream.size());
    frame.ReadBit = static_cast<uint8_t>(selector & 7);
    for (int i = 0; i < RING_FRAMES; ++i) {
        if (entry.Decode(handle, &frame) != CODEC_OK)
            std::abort();
        if (frame.ReadByte >= frame.BufferSize || frame.ReadBit > 7 ||
            frame.SampleCount != entry.GetFrameLength())
            std::abort();
    }
    // Positions outside the ring are refused, not followed.
    frame.ReadByte = frame.BufferSize;
    if (entry.Decode(handle, &frame) != CODEC_ERR_READ_BYTE)
        std::abort();
    if (entry.DecodeFree(&handle) != CODEC_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 1 + MAX_RECORDS * AC_RECORD_BYTES)
        return 0;
    int variant = data[0] % AC_CODEC_COUNT;
    const AcCodecEntry &entry = AC_CODEC_TABLE[variant];
    static const char *const TAGS[AC_CODEC_COUNT] = {"7496", "7495", "7494", "7493", "7492"};
    const char *text = TAGS[variant];
    uint32_t tag = static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
    std::vector<uint8_t> stream(data + 1, data + size);
    if ((data[0] & 0x80) == 0 || stream.empty())
        RunDriver(tag, entry, stream);
    else
        RunRing(data[0], entry, stream);
    return 0;
}

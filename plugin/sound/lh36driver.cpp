/*
 * Runs whole sounds through the LH36 codec, from one CWaveFile to another. Encoding reads
 * 160-sample blocks, pads the last one and writes the bytes each frame produced. Decoding keeps a
 * small byte buffer topped up, checks that a complete frame is present, then calls the decoder
 * until that frame is consumed. Mode 0 selects the 3200 variant, modes 1 and 2 the 6400 one.
 * Output is written as it is made, so a false result can leave earlier frames in the sink.
 */
#include "lh36driver.h"

#include "byteorder.h"
#include "lh36codec.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t LH36_FRAME_SAMPLES = 160;
constexpr uint32_t LH36_RING_BYTES = 20;
constexpr uint32_t LH36_SWITCH_FRAMES = 20;
constexpr int LH36_MAX_CALLS_PER_FRAME = 16;

bool Accepts(uint32_t tag, const CWaveFile *source, const CWaveFile *sink, uint8_t mode)
{
    return tag == LH36_SOUND_TAG && source != nullptr && sink != nullptr && mode <= 2;
}

// Reads up to n bytes, as many as the source gives.
uint32_t ReadFully(CWaveFile *source, uint8_t *buffer, uint32_t n, bool widen)
{
    // A failed read and a zero count both end the loop, so callers see either one as a short
    // result.
    uint32_t got = 0;
    uint32_t count = 0;
    while (got < n && source->Read(buffer + got, n - got, &count, widen) && count > 0)
        got += count;
    return got;
}

} // namespace

bool EncodeSoundLH36(uint32_t tag, CWaveFile *source, CWaveFile *sink, uint8_t mode)
{
    if (!Accepts(tag, source, sink, mode))
        return false;
    CodecHandle *handle = nullptr;
    if ((mode == 0 ? LH36EncodeInit3200(&handle) : LH36EncodeInit6400(&handle)) != CODEC_OK)
        return false;
    bool ok = mode != 2 || CreateLH36Extensions(handle) == CODEC_OK;
    std::vector<int16_t> samples(LH36_FRAME_SAMPLES);
    std::vector<uint8_t> raw(2 * LH36_FRAME_SAMPLES);
    std::vector<uint8_t> bits(LH36_RING_BYTES, 0);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bits.data();
    frame.BufferSize = LH36_RING_BYTES;
    bool widen = source->GetFormat().BitsPerSample == 8;
    uint32_t mask = 1;
    bool last = false;
    for (uint32_t i = 0; ok && !last; ++i) {
        if (mode == 2 && i % LH36_SWITCH_FRAMES == 0) {
            // The mask starts at 1 and is flipped at frame 0, so frames 0 to 19 carry both layers,
            // 20 to 39 the base alone, and so on.
            mask = mask == 1 ? 3 : 1;
            ok = LH36SetEncoderLayers(handle, mask) == CODEC_OK;
            if (!ok)
                break;
        }
        uint32_t got = ReadFully(source, raw.data(), static_cast<uint32_t>(raw.size()), widen) / 2;
        // A short block ends the loop after being padded with zeros. A source of exactly 320
        // samples therefore gives three frames, the last one silent.
        last = got < LH36_FRAME_SAMPLES;
        for (uint32_t s = 0; s < LH36_FRAME_SAMPLES; ++s)
            samples[s] = s < got ? static_cast<int16_t>(GetU16LE(raw.data() + 2 * s)) : int16_t{0};
        std::fill(bits.begin(), bits.end(), uint8_t{0});
        frame.WriteByte = 0;
        frame.WriteBit = 0;
        frame.ReadByte = 0;
        frame.ReadBit = 0;
        if (LH36Encode(handle, &frame) != CODEC_OK) {
            ok = false;
            break;
        }
        // WriteByte started at 0, so it now holds the size of this frame, which varies with the
        // layer mask.
        ok = sink->Write(bits.data(), frame.WriteByte);
    }
    // Reached on failure as well as success, so the handle is released either way.
    if (LH36EncodeFree(&handle) != CODEC_OK)
        ok = false;
    return ok;
}

bool DecodeSoundLH36(uint32_t tag, CWaveFile *source, CWaveFile *sink, uint8_t mode)
{
    if (!Accepts(tag, source, sink, mode))
        return false;
    CodecHandle *handle = nullptr;
    if ((mode == 0 ? LH36DecodeInit3200(&handle) : LH36DecodeInit6400(&handle)) != CODEC_OK)
        return false;
    bool ok = CreateLH36Extensions(handle) == CODEC_OK && LH36SetTimeScale(handle, 1.0f) == CODEC_OK;
    std::vector<int16_t> samples(LH36_FRAME_SAMPLES);
    std::vector<uint8_t> ring(LH36_RING_BYTES, 0);
    std::vector<uint8_t> out(2 * LH36_FRAME_SAMPLES);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = ring.data();
    frame.BufferSize = LH36_RING_BYTES;
    // The bytes a frame did not use stay at the front of the ring and the
    // source tops it up, so the stream goes on while a whole frame remains.
    uint32_t held = 0;
    bool ended = false;
    while (ok) {
        if (!ended) {
            // One byte stays free so that WriteByte remains below the buffer size. After a 16-byte
            // frame out of 19, 3 bytes are held and 16 are wanted.
            uint32_t want = LH36_RING_BYTES - 1 - held;
            uint32_t got = ReadFully(source, ring.data() + held, want, false);
            if (got < want)
                ended = true;
            held += got;
        }
        if (held == 0)
            break;
        frame.ReadByte = 0;
        frame.ReadBit = 0;
        frame.WriteByte = static_cast<uint16_t>(held);
        frame.WriteBit = 0;
        uint16_t end = 0;
        uint8_t bit = 0;
        // Used purely as a test that a whole frame is held; the end position it returns is not
        // needed, because the decoder advances the read position itself.
        CodecStatus status = LH36SkipFrames(handle, &frame, 1, &end, &bit);
        if (status == CODEC_ERR_TOO_FEW_FRAMES)
            break; // a trailing piece of a frame
        if (status != CODEC_OK) {
            ok = false;
            break;
        }
        uint8_t consumed = 0;
        int calls = 0;
        do {
            // A frame may need several calls, and some may give no samples. The cap stops a frame
            // that is never reported consumed: the seventeenth call fails the decode.
            if (LH36Decode(handle, &frame) != CODEC_OK || ++calls > LH36_MAX_CALLS_PER_FRAME) {
                ok = false;
                break;
            }
            for (uint32_t s = 0; s < frame.SampleCount; ++s)
                PutU16LE(out.data() + 2 * s, static_cast<uint16_t>(samples[s]));
            if (frame.SampleCount != 0 && !sink->Write(out.data(), 2u * frame.SampleCount))
                ok = false;
            if (LH36IsFrameConsumed(handle, &consumed) != CODEC_OK)
                ok = false;
        } while (ok && consumed == 0);
        uint32_t used = frame.ReadByte;
        // The copy runs forward to a lower position, so the overlap is harmless. With 19 held and
        // 8 used, 11 bytes move to the front.
        std::copy(ring.begin() + used, ring.begin() + held, ring.begin());
        held -= used;
    }
    if (LH36DecodeFree(&handle) != CODEC_OK)
        ok = false;
    return ok;
}

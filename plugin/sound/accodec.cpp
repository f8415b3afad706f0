/*
 * Puts the transform encoder and decoder behind the table of plain function pointers that callers
 * use, and runs whole sounds through that table. The variant number ties everything together: the
 * same index selects the info row, the configuration key, the table entry and the chunk tag. Init
 * builds a handle that owns either an encoder or a decoder, Encode and Decode check the handle
 * before the frame and then advance the frame's bit position, and Free ends the handle's life. The
 * sound drivers keep one handle for the whole sound, because codec state carries over between
 * frames, while each record starts again at bit 0.
 */
#include "accodec.h"

#include "acdecoder.h"
#include "acencoder.h"
#include "codechandle.h"
#include "pv24driver.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Generic code sees only the CodecHandle base, so the functions below test Magic before they cast
// down to this type. At most one of the two pointers is set, according to Kind.
struct AcHandle : CodecHandle
{
    AcEncoder *Encoder;
    AcDecoder *Decoder;
};

struct VariantInfo
{
    const char *Identifier;
    uint32_t Version;
    uint16_t Rate;
    uint16_t FrameLength;
    uint16_t Channels;
    uint32_t BitRate;
    uint32_t FrameBits;
};

// Rows follow the order of AC_CODEC_KEYS and AC_CODEC_TABLE, so a new variant must go into all of
// them at the same place. In the 22050 Hz rows the bit rate follows from the frame size: 2232 bits
// × 22050 / 1024 samples gives 48062. The 11025 Hz rows state the round rate instead, since 928 ×
// 11025 / 512 would give 19982.
const VariantInfo VARIANT_INFO[AC_CODEC_COUNT] = {
    {"TBS48.2.0.0.044.G0", 0x04000004, 22050, 1024, 2, 48062, 2232},
    {"TB24.2.0.0.044.G0", 0x02000004, 22050, 1024, 1, 24031, 1116},
    {"TBS20.2.0.0.044.G0", 0x04000002, 11025, 512, 2, 20000, 928},
    {"TB10.2.0.0.044.G0", 0x02000002, 11025, 512, 1, 10000, 464},
    {"TB08.2.0.0.044.G0", 0x02000001, 8000, 512, 1, 8000, 512},
};

CodecStatus FillInfo(int variant, CodecInfo *info)
{
    if (info == nullptr)
        return CODEC_ERR_NULL;
    const VariantInfo &v = VARIANT_INFO[variant];
    std::memset(info, 0, sizeof *info);
    info->RecordVersion = 4;
    // The longest identifier has 18 characters, so the destination needs room for 19 with the
    // terminator.
    std::strcpy(info->Identifier, v.Identifier);
    info->EncoderVersion = v.Version;
    info->DecoderVersion = v.Version;
    info->SampleRate = v.Rate;
    info->BitsPerSample = 16;
    info->FrameLength = v.FrameLength;
    info->Channels = v.Channels;
    info->BlockCount = 1;
    info->BitRate = v.BitRate;
    // The frame size is constant, so all entries receive the same count.
    for (uint32_t &bits : info->BitsPerFrame)
        bits = v.FrameBits;
    info->FrameDelay = 2;
    info->DelayRemainder = 0;
    return CODEC_OK;
}

// The caller's pointer is cleared first and set only on success, so after a failure it holds null
// and there is nothing to free.
CodecStatus Init(int variant, CodecHandle **handle, uint8_t kind)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    *handle = nullptr;
    AcHandle *h = new (std::nothrow) AcHandle{};
    if (h == nullptr)
        return CODEC_ERR_SETUP;
    h->Magic = CODEC_HANDLE_MAGIC;
    h->Kind = kind;
    // Only the side that kind names is created; the other pointer keeps the null it got from the
    // braces above.
    int result = kind == CODEC_KIND_ENCODER ? IniEncAc(&h->Encoder, AC_CODEC_KEYS[variant])
                                            : IniDecAc(&h->Decoder, AC_CODEC_KEYS[variant]);
    // IniDecAc can fail after it has already handed out a partly built decoder, so the failure
    // path has to free the codec state as well as the handle.
    if (result != 0) {
        FreeAcEncoder(&h->Encoder);
        FreeAcDecoder(&h->Decoder);
        delete h;
        return CODEC_ERR_SETUP;
    }
    *handle = h;
    return CODEC_OK;
}

// The frame checks every codec makes; an empty buffer counts as none here.
CodecStatus CheckFrame(const CodecFrame *frame)
{
    if (frame != nullptr && frame->BitBuffer != nullptr && frame->BufferSize == 0)
        return CODEC_ERR_NO_BUFFER;
    return CheckCodecFrame(frame);
}

CodecStatus Encode(CodecHandle *handle, CodecFrame *frame)
{
    if (handle == nullptr || handle->Magic != CODEC_HANDLE_MAGIC)
        return CODEC_ERR_HANDLE;
    AcHandle *h = static_cast<AcHandle *>(handle);
    if (h->Kind != CODEC_KIND_ENCODER || h->Encoder == nullptr)
        return CODEC_ERR_NOT_ENCODER;
    CodecStatus status = CheckFrame(frame);
    if (status != CODEC_OK)
        return status;
    // The frame keeps its position in narrower fields than the coder's 32-bit counters, so the
    // position goes through locals and is copied back afterwards.
    uint32_t byte = frame->WriteByte, bit = frame->WriteBit;
    EncodeAcFrame(h->Encoder, frame->Samples, frame->BitBuffer, frame->BufferSize, &byte, &bit, nullptr);
    frame->WriteByte = static_cast<uint16_t>(byte);
    frame->WriteBit = static_cast<uint8_t>(bit);
    return CODEC_OK;
}

// The length is a template argument because the table needs a plain function pointer and
// SampleCount has to be reported per channel. A frame marked as missing also reports the full
// length, since synthesis runs for it too.
template <int FrameLength> CodecStatus Decode(CodecHandle *handle, CodecFrame *frame)
{
    if (handle == nullptr || handle->Magic != CODEC_HANDLE_MAGIC)
        return CODEC_ERR_HANDLE;
    AcHandle *h = static_cast<AcHandle *>(handle);
    if (h->Kind != CODEC_KIND_DECODER || h->Decoder == nullptr)
        return CODEC_ERR_NOT_DECODER;
    CodecStatus status = CheckFrame(frame);
    if (status != CODEC_OK)
        return status;
    uint32_t byte = frame->ReadByte, bit = frame->ReadBit;
    // The position goes back into the frame only after success, so a refused frame leaves ReadByte
    // and ReadBit as they were.
    status = DecodeAcFrame(h->Decoder, frame->BitBuffer, frame->BufferSize, &byte, &bit, frame->Samples);
    if (status != CODEC_OK)
        return status;
    frame->ReadByte = static_cast<uint16_t>(byte);
    frame->ReadBit = static_cast<uint8_t>(bit);
    frame->SampleCount = FrameLength;
    return CODEC_OK;
}

CodecStatus Free(CodecHandle **handle, uint8_t kind)
{
    if (handle == nullptr || *handle == nullptr)
        return CODEC_ERR_NULL;
    if ((*handle)->Magic != CODEC_HANDLE_MAGIC)
        return CODEC_ERR_HANDLE;
    // The error names the kind that was expected, and the handle stays alive: a decoder handed to
    // EncodeFree returns CODEC_ERR_NOT_ENCODER and can still be freed by DecodeFree.
    if ((*handle)->Kind != kind)
        return kind == CODEC_KIND_ENCODER ? CODEC_ERR_NOT_ENCODER : CODEC_ERR_NOT_DECODER;
    AcHandle *h = static_cast<AcHandle *>(*handle);
    FreeAcEncoder(&h->Encoder);
    FreeAcDecoder(&h->Decoder);
    delete h;
    *handle = nullptr;
    return CODEC_OK;
}

CodecStatus EncodeFree(CodecHandle **handle)
{
    return Free(handle, CODEC_KIND_ENCODER);
}

CodecStatus DecodeFree(CodecHandle **handle)
{
    return Free(handle, CODEC_KIND_DECODER);
}

uint16_t Length512()
{
    return 512;
}

uint16_t Length1024()
{
    return 1024;
}

// The table's function types have no variant parameter, so this template and the next two bind the
// number at compile time.
template <int V> CodecStatus GetInfoOf(CodecInfo *info)
{
    return FillInfo(V, info);
}

template <int V> CodecStatus EncodeInitOf(CodecHandle **handle)
{
    return Init(V, handle, CODEC_KIND_ENCODER);
}

template <int V> CodecStatus DecodeInitOf(CodecHandle **handle)
{
    return Init(V, handle, CODEC_KIND_DECODER);
}

// V must equal the entry's position in the table, and longFrames must agree with that row's
// FrameLength, because it picks both the length function and the sample count Decode reports.
template <int V> constexpr AcCodecEntry EntryOf(int32_t kbps, int32_t channels, bool longFrames)
{
    return {kbps,
            channels,
            longFrames ? Length1024 : Length512,
            GetInfoOf<V>,
            EncodeInitOf<V>,
            DecodeInitOf<V>,
            Encode,
            longFrames ? Decode<1024> : Decode<512>,
            EncodeFree,
            DecodeFree};
}

} // namespace

// The upper half of a key gives the channels and the lower half the record. For example 0x32224
// splits into 3, two channels, and 0x2224, the 22.05 kHz record at 24 kbit/s per channel.
const uint32_t AC_CODEC_KEYS[AC_CODEC_COUNT] = {0x32224, 0x12224, 0x31110, 0x11110, 0x18080};

const AcCodecEntry AC_CODEC_TABLE[AC_CODEC_COUNT] = {
    EntryOf<0>(48, 2, true),  EntryOf<1>(24, 1, true), EntryOf<2>(20, 2, false),
    EntryOf<3>(10, 1, false), EntryOf<4>(8, 1, false),
};

int AcCodecIndexOfTag(uint32_t tag)
{
    // Tags count down while the index counts up: "7496" is variant 0 and "7492" is variant 4.
    const uint32_t tags[AC_CODEC_COUNT] = {MakeSoundTag("7496"), MakeSoundTag("7495"), MakeSoundTag("7494"),
                                           MakeSoundTag("7493"), MakeSoundTag("7492")};
    for (int i = 0; i < AC_CODEC_COUNT; ++i)
        if (tags[i] == tag)
            return i;
    return -1;
}

namespace {

// Fills buffer with up to n bytes; false when the source ended (or failed)
// before it was full.
uint32_t ReadUpTo(CWaveFile *source, uint8_t *buffer, uint32_t n, bool widen, bool *more)
{
    uint32_t got = 0;
    *more = true;
    // One Read may deliver less than was asked for, so it is repeated until the buffer is full. A
    // failed read and an empty one both end the loop, and the bytes gathered before it still
    // count. A source that ends exactly on a block boundary leaves more true, and the next call
    // then returns 0.
    while (got < n) {
        uint32_t count = 0;
        if (!source->Read(buffer + got, n - got, &count, widen) || count == 0) {
            *more = false;
            break;
        }
        got += count;
    }
    return got;
}

} // namespace

bool EncodeSoundAc(uint32_t tag, CWaveFile *source, CWaveFile *destination)
{
    int index = AcCodecIndexOfTag(tag);
    if (index < 0 || source == nullptr || destination == nullptr)
        return false;
    const AcCodecEntry &entry = AC_CODEC_TABLE[index];
    CodecInfo info{};
    entry.GetInfo(&info);
    uint32_t n = entry.GetFrameLength();
    CodecHandle *handle = nullptr;
    if (entry.EncodeInit(&handle) != CODEC_OK)
        return false;
    // Two bytes per sample: a stereo frame of 1024 samples takes 4096 bytes.
    uint32_t pcmBytes = n * info.Channels * 2;
    std::vector<uint8_t> pcm(pcmBytes);
    std::vector<int16_t> samples(n * info.Channels);
    std::vector<uint8_t> bits(AC_RECORD_BYTES);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bits.data();
    bool widen = source->GetFormat().BitsPerSample == 8;
    bool ok = true;
    bool more = true;
    bool any = false;
    int tail = 0;
    // The coder runs two frames behind its input: two frames of silence
    // after the last one bring the end of the sound into the stream.
    while (ok && (more || (any && tail < 2))) {
        uint32_t got = 0;
        if (more) {
            got = ReadUpTo(source, pcm.data(), pcmBytes, widen, &more);
            // Nothing was read, so more is now false and the loop condition decides: the silent
            // frames follow if there was sound before, while an empty source produces no records
            // and counts as success.
            if (got == 0)
                continue;
            any = true;
        } else {
            ++tail;
        }
        // Pads a short last frame with silence, and clears the whole buffer for the two closing
        // frames, where got is 0. With 4096-byte frames, 5000 bytes of PCM make one full frame,
        // one with 904 bytes and 3192 zeros, and two silent ones: four records in all.
        std::memset(pcm.data() + got, 0, pcmBytes - got);
        // Samples are put together low byte first, so the result does not depend on the byte order
        // of the machine.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        // Clears what the previous frame left, so that bytes the coder does not reach are zero in
        // the record.
        std::fill(bits.begin(), bits.end(), uint8_t{0});
        frame.BufferSize = AC_RECORD_BYTES;
        frame.WriteByte = 0;
        frame.WriteBit = 0;
        // A failed encode skips the write and ends the loop, and the handle is still freed below.
        ok = entry.Encode(handle, &frame) == CODEC_OK && destination->Write(bits.data(), AC_RECORD_BYTES);
    }
    entry.EncodeFree(&handle);
    return ok;
}

// Nothing is trimmed: every record yields a full frame, so a sound comes back longer by the two
// closing frames of silence that the encoder added.
bool DecodeSoundAc(uint32_t tag, CWaveFile *source, CWaveFile *destination)
{
    int index = AcCodecIndexOfTag(tag);
    if (index < 0 || source == nullptr || destination == nullptr)
        return false;
    const AcCodecEntry &entry = AC_CODEC_TABLE[index];
    CodecInfo info{};
    entry.GetInfo(&info);
    uint32_t n = entry.GetFrameLength();
    CodecHandle *handle = nullptr;
    if (entry.DecodeInit(&handle) != CODEC_OK)
        return false;
    std::vector<int16_t> samples(n * info.Channels);
    std::vector<uint8_t> pcm(samples.size() * 2);
    std::vector<uint8_t> bits(AC_RECORD_BYTES);
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bits.data();
    bool ok = true;
    bool more = true;
    while (ok && more) {
        uint32_t got = ReadUpTo(source, bits.data(), AC_RECORD_BYTES, false, &more);
        if (got == 0)
            break;
        // A cut-off last record is filled up with zeros and decoded like a whole one.
        std::fill(bits.begin() + got, bits.end(), uint8_t{0});
        frame.BufferSize = AC_RECORD_BYTES;
        frame.ReadByte = frame.ReadBit = 0;
        frame.WriteByte = frame.WriteBit = 0;
        frame.SampleCount = 0;
        ok = entry.Decode(handle, &frame) == CODEC_OK;
        if (ok && frame.SampleCount != 0) {
            // SampleCount is per channel, so 1024 in stereo means 2048 interleaved values and 4096
            // bytes.
            uint32_t count = frame.SampleCount * info.Channels;
            for (uint32_t i = 0; i < count; ++i) {
                pcm[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
                pcm[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
            }
            ok = destination->Write(pcm.data(), count * 2);
        }
    }
    entry.DecodeFree(&handle);
    return ok;
}

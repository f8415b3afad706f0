/*
 * Binds the PV24 speech coder to the generic codec interface: it creates and frees handles, runs
 * one frame per call, and answers questions about level, buffer position and time scale. A handle
 * serves either encoding or decoding, and both kinds are built and released through the same two
 * helpers. Encoding runs analysis, quantiser and bit packing; decoding runs unpacking, time-scale
 * gate, dequantiser, concealment and synthesis. The decoder's FrameConsumed and CurrentGood flags
 * carry over between calls and decide whether a decode takes new bits. The extension functions can
 * also be called through a table that Pv24BuildExtensions puts into the handle.
 */
#include "pv24codec.h"

#include "codechandle.h"
#include "pv24.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// An encoder handle fills Analysis and a decoder handle fills Decoder; the other pointer stays
// null for the handle's whole life. Quant, Params and Functions are filled for both kinds.
struct Pv24Handle : CodecHandle
{
    Pv24AnalysisState *Analysis;
    Pv24DecoderState *Decoder;
    Pv24QuantState *Quant;
    CodecParamList *Params;
    // Borrowed from the caller of the latest accepted encode or decode; FreeHandle does not
    // release it.
    CodecFrame *LastFrame;
    CodecExtensions *Extensions;
    CodecFunctions *Functions;
};

Pv24Handle *Checked(CodecHandle *handle)
{
    return LiveCodecHandle<Pv24Handle>(handle);
}

// Zero means an unknown id, and callers must test for it before dividing by the result. Handles
// made here carry PV24_CODEC_ID, so they get 54.
uint32_t KnownBitsPerFrame(uint32_t id)
{
    switch (id) {
    case 0x01000001:
        return 54;
    case 0x01000010:
        return 67;
    case 0x01000011:
        return 64;
    default:
        return 0;
    }
}

// A handle of the given kind with its own parameter list, or null.
Pv24Handle *NewHandle(uint8_t kind)
{
    // The empty braces null the pointers, which lets FreeHandle run on a handle whose setup
    // stopped halfway.
    Pv24Handle *handle = new (std::nothrow) Pv24Handle{};
    if (handle == nullptr)
        return nullptr;
    handle->Magic = CODEC_HANDLE_MAGIC;
    handle->CodecId = PV24_CODEC_ID;
    handle->SecondId = PV24_SECOND_ID;
    handle->Kind = kind;
    handle->Params = CreateCodecParamList();
    if (handle->Params == nullptr) {
        // A plain delete is enough here, because the handle owns nothing yet.
        delete handle;
        return nullptr;
    }
    return handle;
}

// Shared by both free calls: each refuses a handle of the other kind.
CodecStatus FreeHandle(CodecHandle **handle, uint8_t kind)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    Pv24Handle *h = Checked(*handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    // The kind is compared before anything is released, so a handle passed to the wrong free call
    // stays usable.
    if (h->Kind != kind)
        return kind == CODEC_KIND_ENCODER ? CODEC_ERR_NOT_ENCODER : CODEC_ERR_NOT_DECODER;
    h->Magic = 0;
    DestroyCodecParamList(h->Params);
    // The branch follows the kind because only that kind's state was ever created.
    if (kind == CODEC_KIND_ENCODER)
        Pv24AnalysisFree(&h->Analysis);
    else
        Pv24DecoderFree(&h->Decoder);
    // After a failed init the members from here on can still be null; delete accepts that for the
    // two tables.
    Pv24QuantFree(&h->Quant);
    delete h->Extensions;
    delete h->Functions;
    delete h;
    *handle = nullptr;
    // Tables are rebuilt on the next transform; transforms in flight keep theirs.
    FreeFftTables();
    return CODEC_OK;
}

} // namespace

// The initialiser is positional, so the order of the functions must match the order of the fields
// in CodecFunctions.
int Pv24BuildFunctions(CodecFunctions **functions)
{
    *functions = new (std::nothrow) CodecFunctions{
        Pv24GetInfo, Pv24Encode, Pv24Decode, Pv24EncodeInit, Pv24DecodeInit, Pv24EncodeFree, Pv24DecodeFree};
    return *functions == nullptr ? 1 : 0;
}

CodecStatus Pv24GetInfo(CodecInfo *info)
{
    if (info == nullptr)
        return CODEC_ERR_NULL;
    // Clearing first makes any field that is not set below read as zero.
    std::memset(info, 0, sizeof *info);
    info->RecordVersion = 4;
    std::strcpy(info->Identifier, "PV24.03.01.01");
    info->EncoderVersion = PV24_CODEC_ID;
    info->DecoderVersion = 2;
    info->SampleRate = PV24_RATE;
    info->BitsPerSample = 16;
    info->FrameLength = PV24_FRAME_LENGTH;
    info->Channels = 1;
    info->BlockCount = 1;
    // 54 bits at 2400 bits per second last 22.5 ms, which is 180 samples at 8000 Hz.
    info->BitRate = 2400;
    for (uint32_t &bits : info->BitsPerFrame)
        bits = PV24_FRAME_BITS;
    info->FrameDelay = 2;
    info->DelayRemainder = 90;
    return CODEC_OK;
}

// The caller's pointer is nulled first and set only once setup has fully succeeded, so after
// CODEC_ERR_SETUP it is null.
CodecStatus Pv24EncodeInit(CodecHandle **handle)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    *handle = nullptr;
    Pv24Handle *h = NewHandle(CODEC_KIND_ENCODER);
    if (h == nullptr)
        return CODEC_ERR_SETUP;
    CodecHandle *base = h;
    // The chain stops at the first failure, and the members after it keep their null.
    if (Pv24AnalysisCreate(&h->Analysis, h->Params) != 0 || Pv24QuantCreate(&h->Quant, h->Params) != 0 ||
        Pv24BuildFunctions(&h->Functions) != 0) {
        // The free call needs the address of a base pointer and nulls it, hence the separate
        // variable. It accepts the half-built handle because NewHandle has already set its magic
        // and kind.
        Pv24EncodeFree(&base);
        return CODEC_ERR_SETUP;
    }
    *handle = h;
    return CODEC_OK;
}

CodecStatus Pv24DecodeInit(CodecHandle **handle)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    *handle = nullptr;
    Pv24Handle *h = NewHandle(CODEC_KIND_DECODER);
    if (h == nullptr)
        return CODEC_ERR_SETUP;
    CodecHandle *base = h;
    // The order matters: the concealment state is stored inside the decoder state, so
    // Pv24DecoderCreate must have succeeded before h->Decoder is dereferenced.
    if (Pv24DecoderCreate(&h->Decoder, h->Params) != 0 || Pv24QuantCreate(&h->Quant, h->Params) != 0 ||
        Pv24ConcealCreate(&h->Decoder->Conceal) != 0 || Pv24BuildFunctions(&h->Functions) != 0) {
        Pv24DecodeFree(&base);
        return CODEC_ERR_SETUP;
    }
    Pv24DecoderState *d = h->Decoder;
    d->TimeScale = 1.0f;
    d->EffectiveScale = 1.0f;
    d->SkipCounter = 0;
    d->WriteFlag = 1;
    // Claims that an earlier frame is used up, so that the first decode unpacks one.
    d->FrameConsumed = 1;
    *handle = h;
    return CODEC_OK;
}

CodecStatus Pv24EncodeFree(CodecHandle **handle)
{
    return FreeHandle(handle, CODEC_KIND_ENCODER);
}

CodecStatus Pv24DecodeFree(CodecHandle **handle)
{
    return FreeHandle(handle, CODEC_KIND_DECODER);
}

CodecStatus Pv24Encode(CodecHandle *handle, CodecFrame *frame)
{
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (h->Kind != CODEC_KIND_ENCODER || h->Analysis == nullptr)
        return CODEC_ERR_NOT_ENCODER;
    // The frame is checked before it is remembered or read, so a refused frame leaves the handle
    // as it was.
    CodecStatus status = CheckCodecFrame(frame);
    if (status != CODEC_OK)
        return status;
    h->LastFrame = frame;
    Pv24Analyse(frame->Samples, h->Analysis);
    Pv24Quantise(h->Quant, &h->Analysis->Frame);
    // Packing starts at the frame's write position and moves it on; the caller learns the coded
    // size from that.
    Pv24PackFrame(h->Quant, frame->BitBuffer, &frame->WriteByte, &frame->WriteBit, frame->BufferSize);
    return CODEC_OK;
}

CodecStatus Pv24Decode(CodecHandle *handle, CodecFrame *frame)
{
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (h->Kind != CODEC_KIND_DECODER || h->Decoder == nullptr)
        return CODEC_ERR_NOT_DECODER;
    CodecStatus status = CheckCodecFrame(frame);
    if (status != CODEC_OK)
        return status;
    h->LastFrame = frame;
    Pv24DecoderState *d = h->Decoder;
    Pv24ConcealState *conceal = d->Conceal;
    // New bits are taken only when synthesis has finished with the previous frame and the current
    // one is not marked lost. Otherwise this call leaves the read position where it is, and a
    // caller that marks a loss must move past the damaged bits itself.
    if (d->FrameConsumed == 1 && conceal->CurrentGood != 0)
        Pv24UnpackFrame(h->Quant, frame->BitBuffer, &frame->ReadByte, &frame->ReadBit, frame->BufferSize);
    // The gate comes after unpacking, so a dropped frame has already moved the read position. The
    // call still succeeds, with no samples.
    if (Pv24TimeScaleGate(d->TimeScale, &d->EffectiveScale, &d->SkipCounter)) {
        d->WriteFlag = 0;
        frame->SampleCount = 0;
        return CODEC_OK;
    }
    // Read before concealment and synthesis, which both receive the state that holds this flag.
    bool lost = conceal->CurrentGood == 0;
    Pv24Dequantise(h->Quant, &d->Frame);
    Pv24Conceal(conceal, &d->Frame);
    Pv24Synthesise(frame->Samples, d);
    // A lost frame that needs more than one call stays lost, so that the next call again takes no
    // bits and conceals.
    if (d->FrameConsumed == 0 && lost)
        conceal->CurrentGood = 0;
    frame->SampleCount = d->WriteFlag == 1 ? PV24_FRAME_LENGTH : 0;
    return CODEC_OK;
}

CodecStatus Pv24BuildExtensions(CodecHandle *handle)
{
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    // The new table is complete before the old one goes, so running out of memory keeps the old
    // one. After a successful rebuild, pointers to the earlier table are dead.
    CodecExtensions *table = new (std::nothrow) CodecExtensions{};
    if (table == nullptr)
        return CODEC_ERR_SETUP;
    table->IsFrameConsumed = Pv24IsFrameConsumed;
    table->SetTimeScale = Pv24SetTimeScale;
    table->GetTimeScale = Pv24GetTimeScale;
    table->MarkFrameLost = Pv24MarkFrameLost;
    table->GetLevel = Pv24GetLevel;
    table->CountFrames = Pv24CountFrames;
    table->SkipFrames = Pv24SkipFrames;
    delete h->Extensions;
    h->Extensions = table;
    return CODEC_OK;
}

CodecStatus Pv24FreeExtensions(CodecHandle *handle)
{
    return FreeCodecExtensions<Pv24Handle>(handle);
}

CodecExtensions *Pv24GetExtensions(CodecHandle *handle)
{
    return CodecExtensionsOf<Pv24Handle>(handle);
}

// While this reports 0, the caller should decode again with the same frame; at 1 the next decode
// moves on to new bits.
CodecStatus Pv24IsFrameConsumed(CodecHandle *handle, uint8_t *consumed)
{
    return WithCodecDecoder<Pv24Handle>(handle, [&](Pv24Handle &h) {
        if (consumed == nullptr)
            return CODEC_ERR_NULL;
        *consumed = h.Decoder->FrameConsumed;
        return CODEC_OK;
    });
}

CodecStatus Pv24SetTimeScale(CodecHandle *handle, float scale)
{
    return WithCodecDecoder<Pv24Handle>(handle, [&](Pv24Handle &h) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The lower limit also bounds the gate's skip counter.
        if (!(scale >= 0.2f && scale <= 5.0f))
            return CODEC_ERR_TIME_SCALE;
        h.Decoder->TimeScale = scale;
        return CODEC_OK;
    });
}

// Returns the scale as it was requested, not the EffectiveScale that the gate derives from it.
CodecStatus Pv24GetTimeScale(CodecHandle *handle, float *scale)
{
    return WithCodecDecoder<Pv24Handle>(handle, [&](Pv24Handle &h) {
        if (scale == nullptr)
            return CODEC_ERR_NULL;
        *scale = h.Decoder->TimeScale;
        return CODEC_OK;
    });
}

CodecStatus Pv24MarkFrameLost(CodecHandle *handle)
{
    return WithCodecDecoder<Pv24Handle>(handle, [](Pv24Handle &h) {
        // Takes effect at the next Pv24Decode, so it must be called before the decode of the
        // damaged frame.
        h.Decoder->Conceal->CurrentGood = 0;
        return CODEC_OK;
    });
}

// The result is set to 65535 before the handle is looked at, so a refused call leaves that value
// behind.
CodecStatus Pv24GetLevel(CodecHandle *handle, uint16_t *level)
{
    if (level == nullptr)
        return CODEC_ERR_NULL;
    *level = 65535;
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (h->Kind == CODEC_KIND_ENCODER && h->Analysis != nullptr) {
        double e = h->Analysis->Energy[0];
        // Adding 1 keeps the logarithm at zero or above. An energy of 0 gives 0, and 999 gives
        // 28.333334 * 3, cut to 85.
        double value = 28.333334 * std::log10(std::max(e, 0.0) + 1.0);
        *level = static_cast<uint16_t>(std::min(value, 65535.0));
        return CODEC_OK;
    }
    // A decoder reports the energy index held by its quantiser as it stands, without the
    // logarithmic scaling used for an encoder.
    if (h->Kind == CODEC_KIND_DECODER && KnownBitsPerFrame(h->CodecId) != 0) {
        *level = h->Quant->EnergyIndex;
        return CODEC_OK;
    }
    return CODEC_ERR_VARIANT;
}

// Bits from the read to the write position around the ring. The remainder keeps its sign in C++,
// so the size is added and taken off again. With size 9, write byte 2, read byte 6 and read bit 6,
// that is 5 bytes, then 40 - 6 = 34 bits. Equal positions count as empty, so a completely full
// ring cannot be told from an empty one. BufferSize must not be 0.
uint32_t Pv24BitsAvailable(const CodecFrame *frame)
{
    int64_t size = frame->BufferSize;
    int64_t bytes = ((static_cast<int64_t>(frame->WriteByte) - frame->ReadByte) % size + size) % size;
    int64_t bits = bytes * 8 + frame->WriteBit - frame->ReadBit;
    int64_t ring = size * 8;
    return static_cast<uint32_t>((bits % ring + ring) % ring);
}

// Works out the position n frames ahead without touching a frame. From byte 6, bit 6 in a ring of
// 9, one 54-bit frame adds 6 bytes and 6 bits: bit 12 becomes bit 4 with a carry, and byte 13
// wraps to 4. readBit must be 0 to 7, because only one carry is taken.
void Pv24AdvancePosition(uint16_t readByte, uint8_t readBit, uint16_t bufferSize, uint32_t bitsPerFrame,
                         uint32_t n, uint16_t *byte, uint8_t *bit)
{
    // Widened before multiplying, so that large counts do not wrap.
    uint64_t t = static_cast<uint64_t>(n) * bitsPerFrame;
    uint32_t b = readBit + static_cast<uint32_t>(t % 8);
    uint32_t carry = 0;
    if (b >= 8) {
        b -= 8;
        carry = 1;
    }
    *bit = static_cast<uint8_t>(b);
    *byte = static_cast<uint16_t>((readByte + t / 8 + carry) % bufferSize);
}

// Reports the whole frames held and the position just behind them. The frame itself is not moved;
// the caller applies the result.
CodecStatus Pv24CountFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t *count, uint16_t *byte,
                            uint8_t *bit)
{
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    uint32_t bitsPerFrame = KnownBitsPerFrame(h->CodecId);
    if (bitsPerFrame == 0)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckCodecFrame(frame);
    if (status != CODEC_OK)
        return status;
    if (count == nullptr || byte == nullptr || bit == nullptr)
        return CODEC_ERR_NULL;
    // Bits of an incomplete frame are left out. Even a 65535-byte ring holds at most 9708 frames
    // of 54 bits, so the count fits 16 bits.
    uint32_t frames = Pv24BitsAvailable(frame) / bitsPerFrame;
    *count = static_cast<uint16_t>(frames);
    Pv24AdvancePosition(frame->ReadByte, frame->ReadBit, frame->BufferSize, bitsPerFrame, frames, byte, bit);
    return CODEC_OK;
}

CodecStatus Pv24SkipFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t n, uint16_t *byte,
                           uint8_t *bit)
{
    Pv24Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    uint32_t bitsPerFrame = KnownBitsPerFrame(h->CodecId);
    if (bitsPerFrame == 0)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckCodecFrame(frame);
    if (status != CODEC_OK)
        return status;
    if (byte == nullptr || bit == nullptr)
        return CODEC_ERR_NULL;
    // Refused before byte or bit is written, so they keep their values. With n at 0 the current
    // read position comes back.
    if (Pv24BitsAvailable(frame) / bitsPerFrame < n)
        return CODEC_ERR_TOO_FEW_FRAMES;
    Pv24AdvancePosition(frame->ReadByte, frame->ReadBit, frame->BufferSize, bitsPerFrame, n, byte, bit);
    return CODEC_OK;
}

// Thins out frames when the scale is below 1: it keeps one, then drops as many as the counter
// says. A scale of 0.4 gives floor(2.5) - 1 = 1 dropped frame for each kept one and an effective
// scale of 2 * 0.4 = 0.8. From 1 upwards nothing is dropped and the effective scale equals the
// scale. The scale must be positive.
bool Pv24TimeScaleGate(float scale, float *effective, int16_t *skipCounter)
{
    if (*skipCounter != 0) {
        --*skipCounter;
        return true;
    }
    *skipCounter = scale < 1.0f ? static_cast<int16_t>(std::floor(1.0f / scale) - 1.0f) : 0;
    *effective = static_cast<float>(*skipCounter + 1) * scale;
    return false;
}

CodecStatus Pv24GetCapabilities(CodecCapabilities *capabilities)
{
    if (capabilities == nullptr)
        return CODEC_ERR_NULL;
    capabilities->Flags = 0x3B;
    // These limits repeat the ones tested in Pv24SetTimeScale, so the two places have to change
    // together.
    capabilities->MinTimeScale = 0.2f;
    capabilities->MaxTimeScale = 5.0f;
    return CODEC_OK;
}

namespace {

// Queries 1, 2 and 4 share one answer, and value may be null when only the return code is wanted.
// Any other query returns 0 and leaves value untouched.
CodecStatus Pv24QueryFunction(uint16_t query, uint32_t *value)
{
    if (query == 1 || query == 2 || query == 4) {
        if (value != nullptr)
            *value = 0x01000011;
        return 20;
    }
    return 0;
}

} // namespace

CodecStatus Pv24GetQuery(CodecQuery *query)
{
    if (query == nullptr)
        return CODEC_ERR_NULL;
    *query = Pv24QueryFunction;
    return CODEC_OK;
}

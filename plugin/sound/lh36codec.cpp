/*
 * Packs and unpacks speech frames through the caller's ring buffer, and offers operations on
 * streams and on a codec handle. A frame is a run of layers, eight bytes each in the built-in
 * table, and the top bit of a layer's last byte says that another layer follows. FindFrameEnd
 * walks these bits, and reading, counting, skipping and stripping rest on it. Init builds a handle
 * for one direction, which the matching free call releases. LH36Encode writes one frame per call,
 * while LH36Decode reads a new one just when the decoder is done with the last, so a frame may
 * span several calls.
 */
#include "lh36codec.h"

#include "codecbits.h"
#include "codechandle.h"
#include "codecparams.h"
#include "lh36.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Bytes per layer, ended by a zero entry.
const uint16_t LH36_BUILTIN_LAYERS[3] = {8, 8, 0};
constexpr uint32_t LH36_MAX_LAYERS = 16;
constexpr uint32_t LH36_LAYER_BYTES = 8;

// Holds either an encoder or a decoder, as told by the kind, and owns its parts except LastFrame.
struct Lh36Handle : CodecHandle
{
    bool Wide; // the 6400 variant
    LH36EncoderState *Encoder;
    LH36DecoderState *Decoder;
    CodecParamList *Params;
    // The caller's own frame from the last encode or decode call. LH36GetEnergyLevel reads it
    // again, so it has to outlive that use.
    CodecFrame *LastFrame;
    CodecFunctions *Functions;
    LH36ExtensionTable *Extensions;
    // Stays set until a decode call is due to start a new frame, so a loss declared in the middle
    // of a frame applies to the next one.
    bool LostDeclared;
};

Lh36Handle *Checked(CodecHandle *handle)
{
    return LiveCodecHandle<Lh36Handle>(handle);
}

const uint16_t *TableOf(const Lh36Handle *h)
{
    // The built-in sizes apply until an extension table exists and carries a layer table of its
    // own.
    return h->Extensions != nullptr && h->Extensions->LayerTable != nullptr ? h->Extensions->LayerTable
                                                                            : LH36_BUILTIN_LAYERS;
}

uint32_t LayerCount(const uint16_t *table)
{
    uint32_t n = 0;
    // The limit of 16 bounds the walk over a table with no zero at its end, and keeps shifts by
    // the layer count within 32 bits.
    while (n < LH36_MAX_LAYERS && table[n] != 0)
        ++n;
    return n;
}

// The ring checks of the stream operations, which need no sample buffer.
CodecStatus CheckRing(const CodecFrame *frame)
{
    if (frame == nullptr)
        return CODEC_ERR_NULL;
    if (frame->BitBuffer == nullptr)
        return CODEC_ERR_NO_BUFFER;
    // Both positions must lie inside the ring, since later code indexes with them and takes
    // remainders by the size. A size of zero is refused here for the same reason.
    if (frame->BufferSize == 0 || frame->ReadByte >= frame->BufferSize)
        return CODEC_ERR_READ_BYTE;
    if (frame->WriteByte >= frame->BufferSize)
        return CODEC_ERR_WRITE_BYTE;
    if (frame->ReadBit > 7)
        return CODEC_ERR_READ_BIT;
    if (frame->WriteBit > 7)
        return CODEC_ERR_WRITE_BIT;
    return CODEC_OK;
}

CodecStatus DecoderOf(CodecHandle *handle, Lh36Handle **out)
{
    return CodecHandleOfKind(handle, CODEC_KIND_DECODER, &Lh36Handle::Decoder, out);
}

CodecStatus EncoderOf(CodecHandle *handle, Lh36Handle **out)
{
    return CodecHandleOfKind(handle, CODEC_KIND_ENCODER, &Lh36Handle::Encoder, out);
}

void FillInfo(CodecInfo *info, bool wide)
{
    // Clears the record first so that fields not set below read as zero.
    std::memset(info, 0, sizeof *info);
    info->RecordVersion = 4;
    std::strcpy(info->Identifier, "SC.01.08.00");
    info->EncoderVersion = wide ? LH36_ENCODER_VERSION_6400 : LH36_ENCODER_VERSION_3200;
    info->DecoderVersion = LH36_DECODER_VERSION;
    info->SampleRate = 8000;
    info->BitsPerSample = 16;
    info->FrameLength = LH36_FRAME;
    info->Channels = 1;
    info->BlockCount = 1;
    // At 8000 samples a second there are 50 frames of 160 samples, so 64 bits a frame make 3200
    // and 128 make 6400.
    info->BitRate = wide ? 6400 : 3200;
    for (uint32_t &bits : info->BitsPerFrame)
        bits = wide ? 128 : 64;
    info->FrameDelay = 1;
    info->DelayRemainder = 15;
}

void FreeParts(Lh36Handle *h)
{
    // Also used on a handle that Init could not finish, where the parts not reached are still
    // null. The encoder goes before the parameter list because it was created with a pointer to
    // it.
    LH36EncoderFree(&h->Encoder);
    LH36DecoderFree(&h->Decoder);
    DestroyCodecParamList(h->Params);
    delete h->Functions;
    delete h->Extensions;
    delete h;
}

CodecStatus Init(CodecHandle **handle, uint8_t kind, bool wide)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    *handle = nullptr;
    // Value initialisation sets the part pointers to null, which lets FreeParts run after a
    // failure at any step below.
    Lh36Handle *h = new (std::nothrow) Lh36Handle{};
    if (h == nullptr)
        return CODEC_ERR_SETUP;
    h->Magic = CODEC_HANDLE_MAGIC;
    h->Kind = kind;
    h->Wide = wide;
    if (kind == CODEC_KIND_ENCODER && !wide) {
        h->CodecId = LH36_ENCODER_VERSION_3200;
        h->SecondId = LH36_DECODER_VERSION;
    }
    // Each step runs only if the one before it succeeded, so the registry is not touched when the
    // list could not be created.
    bool ok = (h->Params = CreateCodecParamList()) != nullptr &&
              AddConstantU16(h->Params->Registry, LH36_FRAME, "frame length") != nullptr &&
              AddConstantU16(h->Params->Registry, 8000, "rate") != nullptr;
    if (ok && kind == CODEC_KIND_ENCODER) {
        ok = LH36EncoderCreate(&h->Encoder, h->Params) == 0;
        if (ok && wide) {
            // The wide encoder supports both layers and starts with the enhancement layer on.
            // LH36SetEncoderLayers can later take it down to the base layer.
            h->Encoder->SupportedLayers = 3;
            h->Encoder->ActiveLayer = 2;
        }
    } else if (ok) {
        ok = LH36DecoderCreate(&h->Decoder) == 0;
        if (ok && wide)
            h->Decoder->SupportedLayers = 3;
    }
    ok = ok && (wide ? BuildLH36Functions6400(&h->Functions) : BuildLH36Functions3200(&h->Functions)) == 0;
    if (!ok) {
        // The caller's pointer is still null at this point, so a failed call leaves nothing to
        // free.
        FreeParts(h);
        return CODEC_ERR_SETUP;
    }
    *handle = h;
    return CODEC_OK;
}

CodecStatus Free(CodecHandle **handle, uint8_t kind)
{
    if (handle == nullptr)
        return CODEC_ERR_NULL;
    Lh36Handle *h = Checked(*handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    // A handle of the other kind is refused and left intact, so it can still be freed by the right
    // call.
    if (h->Kind != kind)
        return kind == CODEC_KIND_ENCODER ? CODEC_ERR_NOT_ENCODER : CODEC_ERR_NOT_DECODER;
    h->Magic = 0;
    FreeParts(h);
    *handle = nullptr;
    return CODEC_OK;
}

uint32_t Used(const CodecFrame *frame)
{
    // Adding the size first avoids a negative difference: with size 10, write 2 and read 7 it
    // gives 5. Equal positions give 0, an empty ring.
    return (static_cast<uint32_t>(frame->WriteByte) + frame->BufferSize - frame->ReadByte) %
           frame->BufferSize;
}

// Copies bytes whole bytes of the ring from the read position into out.
void CopyFrameBits(const CodecFrame *frame, uint16_t *byte, uint8_t *bit, uint8_t *out, uint32_t bytes)
{
    // Moves the positions passed in, not those of the frame, so a caller can read ahead and still
    // give up without side effects.
    BitCursor cursor{frame->BitBuffer, frame->BufferSize, byte, bit};
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = UnpackBits(cursor, 8);
}

void UnpackFields(const uint8_t *bytes, const uint8_t *widths, uint32_t count, uint32_t *fields)
{
    // A layer is eight bytes, unpacked from a copy with its own cursor at zero, so the result does
    // not depend on where the ring wrapped. The widths have to total no more than 64 bits.
    uint8_t copy[8];
    std::memcpy(copy, bytes, 8);
    uint16_t byte = 0;
    uint8_t bit = 0;
    BitCursor cursor{copy, 8, &byte, &bit};
    for (uint32_t i = 0; i < count; ++i)
        fields[i] = UnpackBits(cursor, widths[i]);
}

void PackFields(CodecFrame *frame, const uint8_t *widths, uint32_t count, const uint32_t *fields)
{
    BitCursor cursor{frame->BitBuffer, frame->BufferSize, &frame->WriteByte, &frame->WriteBit};
    // Values pass through a byte, so no field can be wider than 8 bits. The cursor points at the
    // frame's own write position and moves it.
    for (uint32_t i = 0; i < count; ++i)
        PackBits(cursor, static_cast<uint8_t>(fields[i]), widths[i]);
}

// Reads the next frame's fields; positions move only on success.
CodecStatus ReadFrame(Lh36Handle *h, CodecFrame *frame)
{
    LH36DecoderState *state = h->Decoder;
    const uint16_t *table = TableOf(h);
    // Makes sure a whole frame has arrived before a bit is taken. Minus 1 means more data is
    // needed, and other negative values mean the layer marks do not fit the table.
    int32_t end =
        FindFrameEnd(frame->BitBuffer, frame->ReadByte, frame->WriteByte, frame->BufferSize, 1, table);
    if (end == -1)
        return CODEC_ERR_TOO_FEW_FRAMES;
    if (end < 0)
        return CODEC_ERR_STREAM_1;
    uint16_t byte = frame->ReadByte;
    uint8_t bit = frame->ReadBit;
    uint8_t bytes[16];
    CopyFrameBits(frame, &byte, &bit, bytes, LH36_LAYER_BYTES);
    uint32_t base[LH36_BASE_FIELDS];
    UnpackFields(bytes, Lh36BaseWidths(), LH36_BASE_FIELDS, base);
    if ((state->SupportedLayers & 1u) == 0)
        return CODEC_ERR_VARIANT;
    bool enhancement = false;
    uint32_t extra[LH36_ENHANCEMENT_FIELDS] = {};
    // Field 16 is the base layer's mark that another layer follows.
    if (base[16] != 0) {
        if ((state->SupportedLayers & 2u) != 0) {
            CopyFrameBits(frame, &byte, &bit, bytes + 8, LH36_LAYER_BYTES);
            UnpackFields(bytes + 8, Lh36EnhancementWidths(), LH36_ENHANCEMENT_FIELDS, extra);
            enhancement = true;
            // Layers beyond the enhancement one are skipped.
            if (extra[11] != 0)
                byte = static_cast<uint16_t>(end);
        } else {
            // A decoder without the enhancement layer plays the base and jumps over the rest, so
            // the next call starts at a frame boundary.
            byte = static_cast<uint16_t>(end);
        }
    }
    // From here on nothing can fail. Changing the state and the frame's positions only now lets a
    // caller add data after an error and try the same frame again.
    std::memcpy(state->FrameBytes, bytes, sizeof state->FrameBytes);
    std::copy(base, base + LH36_BASE_FIELDS, state->FieldsBase);
    std::copy(extra, extra + LH36_ENHANCEMENT_FIELDS, state->FieldsEnhancement);
    state->HaveEnhancement = enhancement;
    state->HaveFrame = true;
    state->Status->Valid = 1;
    SetActiveLayer(state, enhancement ? 2 : 1);
    frame->ReadByte = byte;
    frame->ReadBit = bit;
    return CODEC_OK;
}

// Writes one byte at the destination's write position; false when full.
bool PutByte(CodecFrame *destination, uint8_t value)
{
    // One slot stays unused, since a full ring would otherwise have equal positions and look
    // empty. A ring of 100 bytes thus takes 99.
    uint16_t next = static_cast<uint16_t>((destination->WriteByte + 1u) % destination->BufferSize);
    if (next == destination->ReadByte)
        return false;
    destination->BitBuffer[destination->WriteByte] = value;
    destination->WriteByte = next;
    return true;
}

void SetTopBitBefore(CodecFrame *frame, bool set)
{
    // Changes the byte written last, stepping back across the ring's start if need be. After the
    // last byte of a layer, that bit is the mark FindFrameEnd tests.
    uint16_t last = static_cast<uint16_t>((frame->WriteByte + frame->BufferSize - 1u) % frame->BufferSize);
    if (set)
        frame->BitBuffer[last] |= 0x80;
    else
        frame->BitBuffer[last] &= 0x7F;
}

CodecStatus VersionQuery(uint16_t query, uint32_t *value, uint32_t version)
{
    // The value is stored for unknown queries too; only the returned status tells them apart.
    if (value != nullptr)
        *value = version;
    return query == 1 || query == 2 || query == 4 ? CODEC_OK : 20;
}

CodecStatus Query3200(uint16_t query, uint32_t *value)
{
    // A CodecQuery has no version argument, so each variant needs a function of its own.
    return VersionQuery(query, value, LH36_ENCODER_VERSION_3200);
}

CodecStatus Query6400(uint16_t query, uint32_t *value)
{
    return VersionQuery(query, value, LH36_ENCODER_VERSION_6400);
}

} // namespace

bool IsValidLayerMask(uint32_t mask, const uint16_t *table)
{
    if (table == nullptr)
        table = LH36_BUILTIN_LAYERS;
    uint32_t layers = LayerCount(table);
    if (mask == 0 || layers >= 32 || (mask >> layers) != 0)
        return false;
    // Accepts only runs of ones from bit 0, because a layer is of use only with those below it: 3
    // & 4 is 0 and passes, while 2 & 3 is 2 and fails.
    return (mask & (mask + 1)) == 0;
}

bool IsSingleLayer(uint32_t mask)
{
    // Removing the lowest set bit leaves zero only for a power of two: 2 & 1 is 0, but 3 & 2 is 2.
    return mask != 0 && (mask & (mask - 1)) == 0;
}

uint32_t LayerBytes(uint32_t mask, const uint16_t *table)
{
    if (table == nullptr)
        table = LH36_BUILTIN_LAYERS;
    uint32_t layers = LayerCount(table);
    uint32_t bytes = 0;
    for (uint32_t l = 0; l < layers; ++l)
        if ((mask >> l) & 1u)
            bytes += table[l];
    return bytes;
}

uint32_t LayersForBytes(uint32_t bytes, const uint16_t *table)
{
    if (table == nullptr)
        table = LH36_BUILTIN_LAYERS;
    uint32_t layers = LayerCount(table);
    uint32_t mask = 0, sum = 0;
    // Takes layers from the base up while they still fit whole. With two layers of 8 bytes, 16
    // gives mask 3, 12 gives 1 and 7 gives 0.
    for (uint32_t l = 0; l < layers; ++l) {
        sum += table[l];
        if (sum > bytes)
            break;
        mask |= 1u << l;
    }
    return mask;
}

int32_t FindFrameEnd(const uint8_t *buffer, uint32_t start, uint32_t limit, uint32_t capacity,
                     uint32_t frames, const uint16_t *table)
{
    if (table == nullptr)
        table = LH36_BUILTIN_LAYERS;
    // Returns the position just after the given number of frames, -1 when data is missing or the
    // positions are out of range, and -2 when a frame claims more layers than the table has. With
    // capacity 20, start 16 and limit 12 there are 16 bytes: the first layer ends at byte 3, and
    // if that is marked, the second ends at byte 11 and the result is 12.
    if (capacity == 0 || start >= capacity || limit >= capacity)
        return -1;
    if (frames == 0)
        return static_cast<int32_t>(start);
    // Equal positions count as an empty ring, never as a full one.
    if (start == limit)
        return -1;
    // Counting the bytes walked against those written holds whether or not
    // the data wraps round the ring's end.
    const uint32_t available = (limit + capacity - start) % capacity;
    const uint32_t layers = LayerCount(table);
    uint32_t walked = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t l = 0;; ++l) {
            // Reached only with an empty table, as the test further down catches too many layers
            // in other cases.
            if (l >= layers)
                return -2;
            walked += table[l];
            if (walked > available)
                return -1;
            uint32_t position = (start + walked) % capacity;
            uint8_t last = buffer[(position + capacity - 1) % capacity];
            // A clear top bit ends the frame. The two checks after it handle a mark with no layer
            // left in the table and one with no bytes left in the ring.
            if ((last & 0x80) == 0)
                break;
            if (l + 1 >= layers)
                return -2;
            if (walked == available)
                return -1;
        }
    }
    return static_cast<int32_t>((start + walked) % capacity);
}

int BuildLH36Functions3200(CodecFunctions **functions)
{
    *functions = new (std::nothrow)
        CodecFunctions{LH36GetInfo3200,    LH36Encode,     LH36Decode,    LH36EncodeInit3200,
                       LH36DecodeInit3200, LH36EncodeFree, LH36DecodeFree};
    return *functions == nullptr ? 1 : 0;
}

int BuildLH36Functions6400(CodecFunctions **functions)
{
    *functions = new (std::nothrow)
        CodecFunctions{LH36GetInfo6400,    LH36Encode,     LH36Decode,    LH36EncodeInit6400,
                       LH36DecodeInit6400, LH36EncodeFree, LH36DecodeFree};
    return *functions == nullptr ? 1 : 0;
}

CodecStatus LH36GetInfo3200(CodecInfo *info)
{
    if (info == nullptr)
        return CODEC_ERR_NULL;
    FillInfo(info, false);
    return CODEC_OK;
}

CodecStatus LH36GetInfo6400(CodecInfo *info)
{
    if (info == nullptr)
        return CODEC_ERR_NULL;
    FillInfo(info, true);
    return CODEC_OK;
}

CodecStatus LH36EncodeInit3200(CodecHandle **handle)
{
    return Init(handle, CODEC_KIND_ENCODER, false);
}

CodecStatus LH36EncodeInit6400(CodecHandle **handle)
{
    return Init(handle, CODEC_KIND_ENCODER, true);
}

CodecStatus LH36DecodeInit3200(CodecHandle **handle)
{
    return Init(handle, CODEC_KIND_DECODER, false);
}

CodecStatus LH36DecodeInit6400(CodecHandle **handle)
{
    return Init(handle, CODEC_KIND_DECODER, true);
}

CodecStatus LH36EncodeFree(CodecHandle **handle)
{
    return Free(handle, CODEC_KIND_ENCODER);
}

CodecStatus LH36DecodeFree(CodecHandle **handle)
{
    return Free(handle, CODEC_KIND_DECODER);
}

CodecStatus LH36Encode(CodecHandle *handle, CodecFrame *frame)
{
    CodecStatus status = CheckCodecFrame(frame);
    if (status != CODEC_OK)
        return status;
    Lh36Handle *h = nullptr;
    if ((status = EncoderOf(handle, &h)) != CODEC_OK)
        return status;
    h->LastFrame = frame;
    LH36EncoderState *state = h->Encoder;
    uint32_t variantLayer = h->Wide ? 2u : 1u;
    // Checks the bit of the variant's highest layer: bit 0 for the 3200 handle, bit 1 for the wide
    // one.
    if (((state->SupportedLayers >> (variantLayer - 1)) & 1u) == 0)
        return CODEC_ERR_VARIANT;
    float params[LH36_PARAM_COUNT] = {};
    LH36AnalyseFrame(frame->Samples, state, params);
    uint32_t base[LH36_BASE_FIELDS];
    LH36QuantiseBase(base, state, params);
    // A wide handle set to layer 1 writes just the base layer, so its frames are 8 bytes instead
    // of 16.
    bool enhancement = h->Wide && state->ActiveLayer == 2;
    // Set after quantising, so these values replace whatever LH36QuantiseBase left in the two
    // fields.
    base[15] = 0;
    base[16] = enhancement ? 1 : 0;
    PackFields(frame, Lh36BaseWidths(), LH36_BASE_FIELDS, base);
    if (enhancement) {
        uint32_t extra[LH36_ENHANCEMENT_FIELDS];
        // Works on params as LH36QuantiseBase left them, so the two calls cannot change places.
        LH36QuantiseEnhancement(extra, params);
        PackFields(frame, Lh36EnhancementWidths(), LH36_ENHANCEMENT_FIELDS, extra);
    }
    return CODEC_OK;
}

CodecStatus LH36Decode(CodecHandle *handle, CodecFrame *frame)
{
    Lh36Handle *h = nullptr;
    CodecStatus status = DecoderOf(handle, &h);
    if (status != CODEC_OK)
        return status;
    LH36DecoderState *state = h->Decoder;
    // While a frame is still being played, the call reads nothing and goes on from the stored
    // fields.
    bool reading = state->NewFrame != 0 && !h->LostDeclared;
    if (frame == nullptr)
        return CODEC_ERR_NULL;
    if (frame->Samples == nullptr)
        return CODEC_ERR_NO_SAMPLES;
    // A declared loss needs only room for samples, so the stream part of the frame is not checked
    // then.
    if (!h->LostDeclared && (status = CheckCodecFrame(frame)) != CODEC_OK)
        return status;
    h->LastFrame = frame;
    if (state->NewFrame != 0 && h->LostDeclared) {
        state->Status->Valid = 0;
        h->LostDeclared = false;
    } else if (reading) {
        if ((status = ReadFrame(h, frame)) != CODEC_OK)
            return status;
    }
    float *params = state->Params;
    std::fill(params, params + LH36_PARAM_COUNT, 0.0f);
    // Params are rebuilt from the stored fields in each call, so changes made by a later step do
    // not carry over to the next one.
    if (state->HaveFrame) {
        LH36DequantiseBase(state->FieldsBase, state, params);
        if (state->HaveEnhancement)
            LH36DequantiseEnhancement(state->FieldsEnhancement, params);
    } else {
        // Nothing received yet: only the background can be played.
        state->Status->Valid = 0;
    }
    TrackBackground(state->Status, params);
    uint16_t count = 0;
    LH36SynthesiseCall(state, params, frame->Samples, &count);
    // Comes after synthesis, so it is given NewFrame as that call left it.
    KeepLostState(state->Status, state->NewFrame);
    frame->SampleCount = count;
    state->LastCount = count;
    // Mean square of the samples, used by LH36GetEnergyLevel. Skipping a call with no output
    // avoids dividing by zero.
    if (count != 0) {
        double sum = 0.0;
        for (uint32_t i = 0; i < count; ++i)
            sum += static_cast<double>(frame->Samples[i]) * frame->Samples[i];
        state->LastEnergy = static_cast<float>(sum / count);
    }
    return CODEC_OK;
}

CodecStatus CreateLH36Extensions(CodecHandle *handle)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    // A second call keeps the existing table, so pointers handed out earlier stay good.
    if (h->Extensions != nullptr)
        return CODEC_OK;
    h->Extensions = new (std::nothrow)
        LH36ExtensionTable{LH36IsFrameConsumed,  LH36SetTimeScale,     LH36GetTimeScale,
                           LH36DeclareFrameLost, LH36GetEnergyLevel,   LH36CountFrames,
                           LH36SkipFrames,       LH36SetResetRequest,  LH36MarkSkipped,
                           LH36StripLayers,      LH36MergeLayers,      LH36LayersPresent,
                           LH36SetEncoderLayers, LH36GetEncoderLayers, LH36GetCapabilityMask,
                           LH36BitRateForLayers, LH36LayersForBitRate, nullptr};
    return h->Extensions == nullptr ? CODEC_ERR_SETUP : CODEC_OK;
}

CodecStatus FreeLH36Extensions(CodecHandle *handle)
{
    return FreeCodecExtensions<Lh36Handle>(handle);
}

LH36ExtensionTable *GetLH36Extensions(CodecHandle *handle)
{
    return CodecExtensionsOf<Lh36Handle>(handle);
}

CodecStatus LH36IsFrameConsumed(CodecHandle *handle, uint8_t *consumed)
{
    return WithCodecDecoder<Lh36Handle>(handle, [&](Lh36Handle &h) {
        if (consumed == nullptr)
            return CODEC_ERR_NULL;
        *consumed = h.Decoder->NewFrame != 0 ? 1 : 0;
        return CODEC_OK;
    });
}

CodecStatus LH36SetTimeScale(CodecHandle *handle, float scale)
{
    return WithCodecDecoder<Lh36Handle>(handle, [&](Lh36Handle &h) {
        // The test is written as a negated range so that NaN is refused as well.
        if (!(scale >= 0.5f && scale <= 5.0f))
            return CODEC_ERR_TIME_SCALE;
        h.Decoder->RequestedScale = scale;
        return CODEC_OK;
    });
}

CodecStatus LH36GetTimeScale(CodecHandle *handle, float *scale)
{
    return WithCodecDecoder<Lh36Handle>(handle, [&](Lh36Handle &h) {
        if (scale == nullptr)
            return CODEC_ERR_NULL;
        *scale = h.Decoder->RequestedScale;
        return CODEC_OK;
    });
}

CodecStatus LH36DeclareFrameLost(CodecHandle *handle)
{
    return WithCodecDecoder<Lh36Handle>(handle, [](Lh36Handle &h) {
        h.LostDeclared = true;
        return CODEC_OK;
    });
}

CodecStatus LH36GetEnergyLevel(CodecHandle *handle, uint16_t *level)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (level == nullptr)
        return CODEC_ERR_NULL;
    CodecStatus status = CheckCodecFrame(h->LastFrame);
    if (status != CODEC_OK)
        return status;
    double e = 0.0;
    if (h->Kind == CODEC_KIND_ENCODER && h->Encoder != nullptr)
        e = h->Encoder->Energy;
    else if (h->Kind == CODEC_KIND_DECODER && h->Decoder != nullptr && h->Decoder->LastCount != 0)
        e = h->Decoder->LastEnergy;
    // Adding 1 maps silence to 0 and keeps the logarithm finite. An energy of 99 gives 28.33 * 2,
    // cut to 56.
    double value = 28.333334 * std::log10(std::max(e, 0.0) + 1.0);
    *level = static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
    return CODEC_OK;
}

CodecStatus LH36CountFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t *count, uint16_t *byte,
                            uint8_t *bit)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckRing(frame);
    if (status != CODEC_OK)
        return status;
    if (count == nullptr || byte == nullptr || bit == nullptr)
        return CODEC_ERR_NULL;
    const uint16_t *table = TableOf(h);
    uint32_t position = frame->ReadByte;
    uint32_t frames = 0;
    // The limit keeps the count within 16 bits. The walk ends alike at an incomplete frame and at
    // a malformed one, and the position returned is the end of the last whole frame.
    while (frames < 65535) {
        int32_t end = FindFrameEnd(frame->BitBuffer, position, frame->WriteByte, frame->BufferSize, 1, table);
        if (end < 0)
            break;
        position = static_cast<uint32_t>(end);
        ++frames;
    }
    *count = static_cast<uint16_t>(frames);
    *byte = static_cast<uint16_t>(position);
    *bit = 0;
    return CODEC_OK;
}

CodecStatus LH36SkipFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t count, uint16_t *byte,
                           uint8_t *bit)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckRing(frame);
    if (status != CODEC_OK)
        return status;
    if (byte == nullptr || bit == nullptr)
        return CODEC_ERR_NULL;
    // The frame itself is not moved; the caller gets the new position and decides whether to store
    // it. A count of 0 returns the present read position.
    int32_t end = FindFrameEnd(frame->BitBuffer, frame->ReadByte, frame->WriteByte, frame->BufferSize, count,
                               TableOf(h));
    if (end == -1)
        return CODEC_ERR_TOO_FEW_FRAMES;
    if (end < 0)
        return CODEC_ERR_STREAM_1;
    *byte = static_cast<uint16_t>(end);
    *bit = 0;
    return CODEC_OK;
}

CodecStatus LH36SetResetRequest(CodecHandle *handle, uint32_t value)
{
    return WithCodecDecoder<Lh36Handle>(handle, [&](Lh36Handle &h) {
        h.Decoder->ResetRequest = value;
        return CODEC_OK;
    });
}

CodecStatus LH36MarkSkipped(CodecHandle *handle)
{
    return WithCodecDecoder<Lh36Handle>(handle, [](Lh36Handle &h) {
        h.Decoder->SkipMark = 1;
        return CODEC_OK;
    });
}

CodecStatus LH36StripLayers(CodecHandle *handle, const CodecFrame *source, CodecFrame *destination,
                            uint32_t mask)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckRing(source);
    if (status == CODEC_OK)
        status = CheckRing(destination);
    if (status != CODEC_OK)
        return status;
    const uint16_t *table = TableOf(h);
    uint32_t skip = 0, keep = 0;
    // Two kinds of mask are allowed. A run from the base keeps the start of each frame, while a
    // single higher layer is cut out of the middle: mask 2 skips 8 bytes and keeps the next 8.
    if (IsValidLayerMask(mask, table)) {
        keep = LayerBytes(mask, table);
    } else if (IsSingleLayer(mask) && (mask >> LayerCount(table)) == 0) {
        skip = LayerBytes(mask - 1, table);
        keep = LayerBytes(mask, table);
    } else {
        return CODEC_ERR_STREAM_2;
    }
    // Empties the destination, so whatever it held is dropped.
    destination->WriteByte = destination->ReadByte;
    destination->WriteBit = 0;
    uint32_t capacity = source->BufferSize;
    uint32_t position = source->ReadByte;
    for (;;) {
        int32_t end = FindFrameEnd(source->BitBuffer, position, source->WriteByte, capacity, 1, table);
        if (end == -2)
            return CODEC_ERR_STREAM_1;
        if (end < 0)
            break;
        uint32_t length = (static_cast<uint32_t>(end) + capacity - position) % capacity;
        if (length == 0)
            length = capacity;
        uint32_t written = 0;
        // The length test covers frames with fewer layers than asked for. A base-only frame under
        // mask 2 writes nothing and leaves no trace in the output.
        for (uint32_t i = skip; i < skip + keep && i < length; ++i) {
            if (!PutByte(destination, source->BitBuffer[(position + i) % capacity]))
                return CODEC_ERR_STREAM_3;
            ++written;
        }
        // The last layer kept may have been marked as followed by another, which is no longer
        // there. Clearing the mark makes it end the frame.
        if (written != 0)
            SetTopBitBefore(destination, false);
        position = static_cast<uint32_t>(end);
    }
    return CODEC_OK;
}

CodecStatus LH36MergeLayers(CodecHandle *handle, const CodecFrame *a, const CodecFrame *b,
                            CodecFrame *destination, uint32_t maskA, uint32_t maskB)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckRing(a);
    if (status == CODEC_OK)
        status = CheckRing(b);
    if (status == CODEC_OK)
        status = CheckRing(destination);
    if (status != CODEC_OK)
        return status;
    const uint16_t *table = TableOf(h);
    // The masks must not overlap, and together they must form a run from the base layer, such as 1
    // and 2.
    if ((maskA & maskB) != 0 || maskA == 0 || maskB == 0 || !IsValidLayerMask(maskA | maskB, table))
        return CODEC_ERR_STREAM_2;
    // Makes a the stream with the base layer, whose bytes have to come first in each merged frame.
    // The union holds bit 0, so one of the two has it.
    if ((maskA & 1u) == 0) {
        std::swap(a, b);
        std::swap(maskA, maskB);
    }
    uint32_t sizeA = LayerBytes(maskA, table), sizeB = LayerBytes(maskB, table);
    auto held = [](const CodecFrame *f) {
        uint32_t n = Used(f);
        // Equal positions are taken here as a full ring, unlike in FindFrameEnd, so a source
        // buffer filled exactly to its size can be merged.
        return n == 0 ? static_cast<uint32_t>(f->BufferSize) : n;
    };
    uint32_t dataA = held(a), dataB = held(b);
    // Frames are not walked here but assumed to be of fixed size, so the data of each source must
    // divide evenly by its layers' bytes.
    if (sizeA == 0 || sizeB == 0 || dataA % sizeA != 0 || dataB % sizeB != 0)
        return CODEC_ERR_STREAM_1;
    uint32_t frames = dataA / sizeA;
    if (dataB / sizeB != frames)
        return CODEC_ERR_STREAM_3;
    // Leaves out the slot PutByte keeps free. With the total checked before the loop, the results
    // of PutByte need no test, and a refusal leaves the destination unchanged.
    uint32_t room = destination->BufferSize - 1u - Used(destination);
    if (static_cast<uint64_t>(frames) * (sizeA + sizeB) > room)
        return CODEC_ERR_STREAM_3;
    uint32_t positionA = a->ReadByte, positionB = b->ReadByte;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < sizeA; ++i) {
            PutByte(destination, a->BitBuffer[positionA]);
            positionA = (positionA + 1) % a->BufferSize;
        }
        // Marks that more layers follow. The bytes from b keep their own marks, so its last layer
        // must come with a clear one.
        SetTopBitBefore(destination, true);
        for (uint32_t i = 0; i < sizeB; ++i) {
            PutByte(destination, b->BitBuffer[positionB]);
            positionB = (positionB + 1) % b->BufferSize;
        }
    }
    return CODEC_OK;
}

CodecStatus LH36LayersPresent(CodecHandle *handle, const CodecFrame *frame, uint32_t *mask)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    CodecStatus status = CheckRing(frame);
    if (status != CODEC_OK)
        return status;
    if (mask == nullptr)
        return CODEC_ERR_NULL;
    const uint16_t *table = TableOf(h);
    uint32_t capacity = frame->BufferSize;
    uint32_t position = frame->ReadByte;
    uint32_t present = 0;
    for (;;) {
        int32_t end = FindFrameEnd(frame->BitBuffer, position, frame->WriteByte, capacity, 1, table);
        if (end == -2)
            return CODEC_ERR_STREAM_1;
        if (end < 0)
            break;
        uint32_t length = (static_cast<uint32_t>(end) + capacity - position) % capacity;
        // Joins the layers found over all whole frames, so the mask says that a layer occurs
        // somewhere, not in each frame. An empty ring gives 0.
        present |= LayersForBytes(length == 0 ? capacity : length, table);
        position = static_cast<uint32_t>(end);
    }
    *mask = present;
    return CODEC_OK;
}

CodecStatus LH36SetEncoderLayers(CodecHandle *handle, uint32_t mask)
{
    Lh36Handle *h = nullptr;
    CodecStatus status = EncoderOf(handle, &h);
    if (status != CODEC_OK)
        return status;
    if (!IsValidLayerMask(mask, TableOf(h)))
        return CODEC_ERR_STREAM_2;
    uint32_t highest = 0;
    // Finds the top bit: mask 3 gives 1, and so ActiveLayer 2. The validity check ruled out 0.
    while ((mask >> highest) > 1)
        ++highest;
    if (highest > 1 || ((h->Encoder->SupportedLayers >> highest) & 1u) == 0)
        return CODEC_ERR_STREAM_4;
    h->Encoder->ActiveLayer = highest + 1;
    return CODEC_OK;
}

CodecStatus LH36GetEncoderLayers(CodecHandle *handle, uint32_t *mask)
{
    Lh36Handle *h = nullptr;
    CodecStatus status = EncoderOf(handle, &h);
    if (status != CODEC_OK)
        return status;
    if (mask == nullptr)
        return CODEC_ERR_NULL;
    *mask = h->Encoder->ActiveLayer == 2 ? 3u : 1u;
    return CODEC_OK;
}

CodecStatus LH36GetCapabilityMask(CodecHandle *handle, uint32_t *mask)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (mask == nullptr)
        return CODEC_ERR_NULL;
    if (h->Kind == CODEC_KIND_ENCODER && h->Encoder != nullptr)
        *mask = h->Encoder->SupportedLayers;
    else if (h->Kind == CODEC_KIND_DECODER && h->Decoder != nullptr)
        *mask = h->Decoder->SupportedLayers;
    else {
        *mask = 0;
        return CODEC_ERR_KIND;
    }
    return CODEC_OK;
}

CodecStatus LH36BitRateForLayers(CodecHandle *handle, uint32_t mask, uint16_t *rate)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (rate == nullptr)
        return CODEC_ERR_NULL;
    const uint16_t *table = TableOf(h);
    // Gaps are allowed here, so the rate of the enhancement layer alone can be asked for with mask
    // 2.
    if (mask == 0 || (mask >> LayerCount(table)) != 0)
        return CODEC_ERR_STREAM_2;
    // Multiplies before dividing to lose nothing: mask 3 gives 16 * 8 * 8000 / 160 = 6400.
    uint32_t bits = LayerBytes(mask, table) * 8u * 8000u / LH36_FRAME;
    *rate = static_cast<uint16_t>(std::min<uint32_t>(bits, 65535));
    return CODEC_OK;
}

CodecStatus LH36LayersForBitRate(CodecHandle *handle, uint16_t rate, uint32_t *mask)
{
    Lh36Handle *h = Checked(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (mask == nullptr)
        return CODEC_ERR_NULL;
    // The factor is 160 / (8 * 8000), the bytes a frame gets per bit a second. A rate of 6400
    // gives 16 bytes and mask 3, while 4800 gives 12, enough for the base layer alone.
    uint32_t bytes = static_cast<uint32_t>(static_cast<float>(rate) * 0.0025f);
    *mask = LayersForBytes(bytes, TableOf(h));
    return CODEC_OK;
}

CodecStatus LH36Capabilities(CodecCapabilities *capabilities)
{
    if (capabilities == nullptr)
        return CODEC_ERR_NULL;
    capabilities->Flags = 0xFB;
    // These limits repeat the range LH36SetTimeScale accepts, so both have to change together.
    capabilities->MinTimeScale = 0.5f;
    capabilities->MaxTimeScale = 5.0f;
    return CODEC_OK;
}

CodecStatus LH36VersionQuery3200(CodecQuery *query)
{
    if (query == nullptr)
        return CODEC_ERR_NULL;
    *query = Query3200;
    return CODEC_OK;
}

CodecStatus LH36VersionQuery6400(CodecQuery *query)
{
    if (query == nullptr)
        return CODEC_ERR_NULL;
    *query = Query6400;
    return CODEC_OK;
}

#pragma once

// Checks that the speech codecs' entry points share: a live handle of the
// codec's own type and kind, and a frame record whose ring positions lie
// inside its buffer. Each codec keeps its own handle type; these templates
// only need the members they name (Kind, the coder states, Extensions).

#include "codec.h"

// The frame record's pointers and ring positions; a bad one would be read or
// written through.
inline CodecStatus CheckCodecFrame(const CodecFrame *frame)
{
    if (frame == nullptr)
        return CODEC_ERR_NULL;
    if (frame->BitBuffer == nullptr)
        return CODEC_ERR_NO_BUFFER;
    if (frame->Samples == nullptr)
        return CODEC_ERR_NO_SAMPLES;
    if (frame->ReadByte >= frame->BufferSize)
        return CODEC_ERR_READ_BYTE;
    if (frame->WriteByte >= frame->BufferSize)
        return CODEC_ERR_WRITE_BYTE;
    if (frame->ReadBit > 7)
        return CODEC_ERR_READ_BIT;
    if (frame->WriteBit > 7)
        return CODEC_ERR_WRITE_BIT;
    return CODEC_OK;
}

// The codec's handle behind a live handle, or null for a null or freed one.
template <class Handle> Handle *LiveCodecHandle(CodecHandle *handle)
{
    if (handle == nullptr || handle->Magic != CODEC_HANDLE_MAGIC)
        return nullptr;
    return static_cast<Handle *>(handle);
}

// A live handle of the given kind whose coder state (`state`) exists.
template <class Handle, class State>
CodecStatus CodecHandleOfKind(CodecHandle *handle, uint8_t kind, State *Handle::*state, Handle **out)
{
    Handle *h = LiveCodecHandle<Handle>(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    if (h->Kind != kind || h->*state == nullptr)
        return kind == CODEC_KIND_ENCODER ? CODEC_ERR_NOT_ENCODER : CODEC_ERR_NOT_DECODER;
    *out = h;
    return CODEC_OK;
}

// Runs `use(handle)` on a live decoder handle, or returns why it is not one.
template <class Handle, class Use> CodecStatus WithCodecDecoder(CodecHandle *handle, Use use)
{
    Handle *h = nullptr;
    CodecStatus status = CodecHandleOfKind(handle, CODEC_KIND_DECODER, &Handle::Decoder, &h);
    return status != CODEC_OK ? status : use(*h);
}

// Frees a handle's extension table; the handle stays usable.
template <class Handle> CodecStatus FreeCodecExtensions(CodecHandle *handle)
{
    Handle *h = LiveCodecHandle<Handle>(handle);
    if (h == nullptr)
        return CODEC_ERR_HANDLE;
    delete h->Extensions;
    h->Extensions = nullptr;
    return CODEC_OK;
}

// A handle's extension table, or null for a bad handle or none built.
template <class Handle> auto CodecExtensionsOf(CodecHandle *handle) -> decltype(Handle::Extensions)
{
    Handle *h = LiveCodecHandle<Handle>(handle);
    return h == nullptr ? nullptr : h->Extensions;
}
